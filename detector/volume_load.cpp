// Reading the volume's size file and voxel file, and normalising the voxels.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "detector/normalize.h"
#include "detector/volume.h"

char sizeFileName[kFileNameChars];
char voxelFileName[kFileNameChars];

namespace {

// Copies name into the path buffer; false when it does not fit.
bool setPath(char (&path)[kFileNameChars], const char* name) {
    int n = std::snprintf(path, kFileNameChars, "%s", name);
    return n >= 0 && n < kFileNameChars;
}

}  // namespace

bool Volume::load() {
    std::printf("\treading size...");
    if (!setPath(pathBuffer, sizeFileName)) {
        std::printf("%s: file name longer than %d characters\n", sizeFileName, kFileNameChars - 1);
        return false;
    }
    file = std::fopen(pathBuffer, "rb");
    if (file == nullptr) {
        std::printf("Invalid Size Dir or Size File.\n");
        return false;
    }
    size_t got = std::fread(&dimX, 4, 1, file);
    got += std::fread(&dimY, 4, 1, file);
    got += std::fread(&dimZ, 4, 1, file);
    std::fclose(file);
    file = nullptr;
    if (got != 3) {
        std::printf("%s: size file is shorter than 12 bytes\n", pathBuffer);
        return false;
    }
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) {
        std::printf("%s: dimensions [%d, %d, %d] must all be positive\n", pathBuffer, dimX, dimY,
                    dimZ);
        return false;
    }
    // In two steps: the product of three int32 can overflow even 64 bits.
    if (int64_t{dimX} * dimY > INT32_MAX || voxelCount() > INT32_MAX) {
        std::printf("%s: dimensions [%d, %d, %d] give more than %d voxels\n", pathBuffer, dimX,
                    dimY, dimZ, INT32_MAX);
        return false;
    }
    const int32_t n = static_cast<int32_t>(voxelCount());
    std::printf("OK\n\t\t [%d, %d, %d]\n", dimX, dimY, dimZ);

    std::printf("\treading voxels...");
    if (!setPath(pathBuffer, voxelFileName)) {
        std::printf("%s: file name longer than %d characters\n", voxelFileName, kFileNameChars - 1);
        return false;
    }
    file = std::fopen(pathBuffer, "rb");
    if (file == nullptr) {
        std::printf("Invalid Dicom Dir or Dicom File.\n");
        return false;
    }
    // A short file is refused before its claimed size is allocated.
    long fileBytes = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) fileBytes = std::ftell(file);
    std::rewind(file);
    if (fileBytes >= 0 && fileBytes / 2 < n) {
        std::fclose(file);
        file = nullptr;
        std::printf("%s: voxel file holds %ld of the %d voxels its size file gives\n", pathBuffer,
                    fileBytes / 2, n);
        return false;
    }
    // The raw values are read straight into uninitialised memory: filling it
    // first would be a pass over 2 bytes per voxel for nothing.
    std::unique_ptr<int16_t[]> raw;
    try {
        voxels.assign(static_cast<size_t>(n), 0);
        raw.reset(new int16_t[static_cast<size_t>(n)]);
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        file = nullptr;
        std::vector<uint8_t>().swap(voxels);
        std::printf("%s: cannot allocate memory for %d voxels\n", pathBuffer, n);
        return false;
    }
    got = std::fread(raw.get(), 2, static_cast<size_t>(n), file);
    std::fclose(file);
    file = nullptr;
    if (got != static_cast<size_t>(n)) {
        // Detecting on voxels that are not in the file would be a wrong result.
        std::vector<uint8_t>().swap(voxels);
        std::printf("%s: voxel file holds %zu of the %d voxels its size file gives\n", pathBuffer,
                    got, n);
        return false;
    }
    std::printf("OK\n");
    std::printf("\tnormalizing...");
    normalizeIntensitiesFast(raw.get(), n, voxels.data());
    std::printf("OK\n");
    return true;
}
