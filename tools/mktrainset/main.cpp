// mktrainset: builds the trainer's training-set file "voxel50_h1" from 40 raw CT
// volumes with known landmarks.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "detector/normalize.h"
#include "formats/atomic_output.h"
#include "trainer/training_crop.h"
#include "tools/toolio/command_line.h"
#include "tools/toolio/raw_volume.h"
#include "tools/toolio/volume_list.h"

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: mktrainset LIST OUT_DIR\n"
                 "LIST holds exactly 40 lines \"size_file voxel_file x y z\" (paths relative to\n"
                 "the list; x y z the landmark's voxel). Each volume is normalised as the\n"
                 "detector normalises it and cropped to 160 x 160 x 80 voxels with the landmark\n"
                 "at (80, 80, 40), zero outside the volume; the 40 crops are written, in list\n"
                 "order, to OUT_DIR/voxel50_h1.\n"
                 "The trainer never samples the volumes on lines 3, 8, 9, 14, 17, 25, 29, 33, 39\n"
                 "and 40 (slots 2, 7, 8, 13, 16, 24, 28, 32, 38, 39 counted from 0): put volumes\n"
                 "kept for testing there.\n");
}

int fail(const std::string& message) {
    std::fprintf(stderr, "mktrainset: %s\n", message.c_str());
    return 1;
}

// Joins kLeftOutSlots with ", " for the closing message; the first slot gets no separator.
std::string leftOutList() {
    std::string text;
    for (int slot : kLeftOutSlots)
        text += (text.empty() ? "" : ", ") + std::to_string(slot);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        printUsage(stdout);
        return 0;
    }
    // Usage errors exit with status 2; every other failure goes through fail and exits with 1.
    if (!hasArguments(argc, argv, 2)) {
        printUsage(stderr);
        return 2;
    }
    const std::string listPath = argv[1];
    const std::filesystem::path outDir = argv[2];

    std::vector<VolumeListEntry> entries;
    std::string error;
    if (!readVolumeList(listPath, entries, error)) return fail(error);
    // Each volume's slot is its position in the list, so the list must hold exactly
    // kTrainingImages entries.
    if (entries.size() != kTrainingImages)
        return fail(listPath + ": lists " + std::to_string(entries.size()) +
                    " volumes; a training set needs exactly " + std::to_string(kTrainingImages));
    std::error_code ec;
    // The output directory must already exist; it is not created here.
    if (!std::filesystem::is_directory(outDir, ec))
        return fail(outDir.string() + " is not a directory");

    // One buffer holds all crops back to back, with slot s at offset s * kCropBytes. Nothing is
    // written until every volume has loaded, so any failure leaves the output file as it was.
    std::vector<uint8_t> trainingSet(static_cast<size_t>(kCropBytes * kTrainingImages));
    // normalised is reused across volumes and resized to each one's voxel count.
    std::vector<uint8_t> normalised;
    for (int slot = 0; slot < kTrainingImages; ++slot) {
        const VolumeListEntry& e = entries[slot];
        RawVolume volume;
        if (!loadRawVolume(e.sizePath, e.voxelPath, volume, error)) return fail(error);
        // The landmark must lie inside its volume. A bad entry stops the whole run and names the
        // list line, before any normalising.
        if (e.x < 0 || e.x >= volume.dimX || e.y < 0 || e.y >= volume.dimY || e.z < 0 ||
            e.z >= volume.dimZ)
            return fail(listPath + ":" + std::to_string(e.line) + ": landmark (" +
                        std::to_string(e.x) + ", " + std::to_string(e.y) + ", " +
                        std::to_string(e.z) + ") lies outside the volume of " +
                        std::to_string(volume.dimX) + " x " + std::to_string(volume.dimY) + " x " +
                        std::to_string(volume.dimZ) + " voxels");
        normalised.resize(static_cast<size_t>(volume.count()));
        // normalised holds one byte per voxel, and the crop is taken from these bytes, not from
        // the raw HU values.
        normalizeIntensities(volume.voxels.data(), volume.count(), normalised.data());
        cropAroundLandmark(normalised.data(), volume.dimX, volume.dimY, volume.dimZ, e.x, e.y, e.z,
                           trainingSet.data() + slot * kCropBytes);
        std::printf("slot %2d%s %s  %d x %d x %d, landmark (%d, %d, %d)\n", slot,
                    isLeftOutSlot(slot) ? " (left out)" : "           ", e.voxelPath.c_str(),
                    volume.dimX, volume.dimY, volume.dimZ, e.x, e.y, e.z);
        std::fflush(stdout);
    }

    // The open, write and commit calls run in that order and stop at the first failure, whose
    // message ends the run.
    AtomicOutput out((outDir / "voxel50_h1").string());
    if (!out.open(error) || !out.write(trainingSet.data(), trainingSet.size(), error) ||
        !out.commit(error))
        return fail(error);
    std::printf("wrote %s (%zu bytes)\n", out.finalPath().c_str(), trainingSet.size());
    // Repeats, from kLeftOutSlots itself, which slots the trainer never samples, so misplaced test
    // volumes can be noticed.
    std::printf(
        "the trainer leaves out slots %s (counted from 0): their volumes are not trained "
        "on\n",
        leftOutList().c_str());
    return 0;
}
