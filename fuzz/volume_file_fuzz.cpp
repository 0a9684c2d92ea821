// The detector's volume loader on a hostile size file and voxel file.
//
// Input: the size file's 12 bytes (fewer make a short size file), then the
// voxel file.
#include <cstring>

#include "detector/volume.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    const size_t sizeFileBytes = size < 12 ? size : 12;
    fuzz::writeFile("v_size.bin", data, sizeFileBytes);
    fuzz::writeFile("v.bin", data + sizeFileBytes, size - sizeFileBytes);
    Volume volume;
    if (volume.load("v_size.bin", "v.bin").empty()) {
        fuzz::require(volume.dimX > 0 && volume.dimY > 0 && volume.dimZ > 0,
                      "loaded dimensions are positive");
        fuzz::require(static_cast<int64_t>(volume.voxels.size()) == volume.voxelCount(),
                      "one normalised voxel per voxel");
        fuzz::require(2 * volume.voxelCount() <= static_cast<int64_t>(size - sizeFileBytes),
                      "every voxel came from the file");
    }
    return 0;
}
