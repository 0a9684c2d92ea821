/*
 * Sets up the trainer's in-memory state in a fixed order: setFixedSizes gives the sizes,
 * allocateBuffers sizes every array from them, then loadTrainingSet fills the voxel store from
 * disk and initSpacingScale sets the spacing factors. SamplePartition::split sorts Q's entries
 * into QL and QR by the features in F, which must already hold one value for each of Q's first nQ
 * entries. Allocation leaves buffers uninitialised, so each reader depends on an earlier step
 * having written what it reads.
 */
#include "trainer/training_set.h"

#include <new>

#ifndef QUILLANE_TRAINING_DIR
// With this empty default, trainingSetPath returns the bare file name, which resolves against the
// working directory.
#define QUILLANE_TRAINING_DIR ""
#endif

namespace {

// Nothrow new turns a failed allocation into a null buffer and a false return instead of an
// exception; the buffer's previous contents are freed either way.
template <typename Buffer>
bool allocate(Buffer& buffer, int64_t count) {
    using T = typename Buffer::element_type;
    // Left uninitialised: pages are only touched when a later step writes them.
    buffer.reset(new (std::nothrow) T[static_cast<size_t>(count)]);
    return buffer != nullptr;
}

bool allocate(SampleSet& set, int64_t capacity) {
    // Capacity stays 0 until all four arrays exist, so a set whose allocation failed part-way
    // never claims room it lacks.
    set.capacity = 0;
    if (!allocate(set.image, capacity) || !allocate(set.x, capacity) ||
        !allocate(set.y, capacity) || !allocate(set.z, capacity)) {
        return false;
    }
    set.capacity = capacity;
    return true;
}

}  // namespace

std::string trainingSetPath() {
    std::string dir = QUILLANE_TRAINING_DIR;
    if (dir.empty()) return "voxel50_h1";
    // The separator is added only when it is missing, so "data" and "data/" both give
    // "data/voxel50_h1".
    if (dir.back() != '/') dir += '/';
    return dir + "voxel50_h1";
}

void setFixedSizes(TrainingVolumes& volumes) {
    volumes.boxX = kBoxX;
    volumes.boxY = kBoxY;
    volumes.boxZ = kBoxZ;
    volumes.imageCount = kTrainingImages;
    volumes.sizeX = kCropX;
    volumes.sizeY = kCropY;
    volumes.sizeZ = kCropZ;
}

void SamplePartition::split(float t) {
    // The float threshold is widened to double, which is exact, and compared against the double
    // features. Left and right together count nQ, so QL and QR each need room for nQ entries.
    const double threshold = static_cast<double>(t);
    int32_t left = 0;
    int32_t right = 0;
    for (int32_t i = 0; i < nQ; ++i) {
        if (F[i] < threshold) {
            QL.image[left] = Q.image[i];
            QL.x[left] = Q.x[i];
            QL.y[left] = Q.y[i];
            QL.z[left] = Q.z[i];
            ++left;
        } else {
            QR.image[right] = Q.image[i];
            QR.x[right] = Q.x[i];
            QR.y[right] = Q.y[i];
            QR.z[right] = Q.z[i];
            ++right;
        }
    }
    Lcount = left;
    Rcount = right;
}

bool allocateBuffers(TrainingSet& ts, int64_t sampleCapacity) {
    // Each image gets the common crop size, and heldOut is rebuilt from isHeldOutSlot, so a caller
    // with its own held-out flags must set them after this call.
    ts.imageSizeX.assign(ts.imageCount, ts.sizeX);
    ts.imageSizeY.assign(ts.imageCount, ts.sizeY);
    ts.imageSizeZ.assign(ts.imageCount, ts.sizeZ);
    ts.heldOut.resize(static_cast<size_t>(ts.imageCount));
    for (int32_t i = 0; i < ts.imageCount; ++i)
        ts.heldOut[static_cast<size_t>(i)] = isHeldOutSlot(i) ? 1 : 0;
    const int64_t voxelCount = ts.voxelCount();
    // DIR holds one volume's worth of directions, while the voxel store holds every image.
    const int64_t volumeVoxels = int64_t{ts.sizeX} * ts.sizeY * ts.sizeZ;
    // The chain stops at the first failure, and buffers allocated before it stay allocated.
    return allocate(ts.Q, sampleCapacity) && allocate(ts.QL, sampleCapacity) &&
           allocate(ts.QR, sampleCapacity) && allocate(ts.F, sampleCapacity) &&
           allocate(ts.DIR.x, volumeVoxels) && allocate(ts.DIR.y, volumeVoxels) &&
           allocate(ts.DIR.z, volumeVoxels) && allocate(ts.voxels, voxelCount);
}

bool initBuffers(TrainingSet& ts) {
    setFixedSizes(ts);
    // The worst-case root sample count is 40 entries per box voxel; a 10 x 10 x 10 box, for
    // example, gives 40000.
    const int64_t capacity = int64_t{ts.boxY} * ts.boxZ * ts.boxX * 40;
    if (!allocateBuffers(ts, capacity)) {
        std::fprintf(ts.console, "out of memory: cannot allocate the trainer's buffers\n");
        return false;
    }
    std::fprintf(ts.console, "initialized Q QL QR F DIR...\n");
    return true;
}

bool loadTrainingSet(TrainingVolumes& ts, const std::string& path, std::FILE* console) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(console, "cannot open the training set file %s\n", path.c_str());
        return false;
    }
    const int64_t expected = ts.voxelCount();
    long size = -1;
    // Size stays -1 when seeking to the end fails, and the length check below then rejects it. A
    // longer file passes, and its extra bytes are never read.
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < expected || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fprintf(console, "training set file %s is too short: %ld bytes instead of %lld\n",
                     path.c_str(), size < 0 ? 0L : size, static_cast<long long>(expected));
        std::fclose(file);
        return false;
    }

    // The file is the voxel store as it lies in memory: one block per image.
    const int64_t imageVoxels = int64_t{ts.sizeX} * ts.sizeY * ts.sizeZ;
    // Bytes read so far, used to report where a short read stopped.
    int64_t counter = 0;
    for (int32_t i = 0; i < ts.imageCount; ++i) {
        std::fprintf(console, "%d\n", i);
        std::fflush(console);
        // voxelIndex(i, 0, 0, 0) equals i times imageVoxels, so the images are read back to back
        // into the store.
        uint8_t* dest = ts.voxels.get() + ts.voxelIndex(i, 0, 0, 0);
        const size_t got = std::fread(dest, 1, static_cast<size_t>(imageVoxels), file);
        if (static_cast<int64_t>(got) != imageVoxels) {
            std::fprintf(console, "cannot read the training set file %s: it ends at byte %lld\n",
                         path.c_str(), static_cast<long long>(counter + got));
            std::fclose(file);
            return false;
        }
        counter += imageVoxels;
    }
    std::fclose(file);
    std::fprintf(console, "%lld voxels are loaded\n", static_cast<long long>(counter));
    std::fflush(console);
    return true;
}

void initSpacingScale(TrainingVolumes& volumes) {
    volumes.SpacingScale.x.assign(volumes.imageCount, 1.0);
    volumes.SpacingScale.y.assign(volumes.imageCount, 1.0);
    volumes.SpacingScale.z.assign(volumes.imageCount, 1.0);
}
