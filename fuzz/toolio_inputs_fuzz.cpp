// The tools' shared readers on hostile input: the raw volume (size file and
// voxel file) and the volume list.
//
// Input: the size file's 12 bytes (fewer make a short size file), then the
// voxel file; the whole input is also read as a volume list.
#include "fuzz/fuzz_support.h"
#include "tools/toolio/raw_volume.h"
#include "tools/toolio/volume_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    const size_t sizeFileBytes = size < 12 ? size : 12;
    fuzz::writeFile("v_size.bin", data, sizeFileBytes);
    fuzz::writeFile("v.bin", data + sizeFileBytes, size - sizeFileBytes);
    RawVolume volume;
    std::string error;
    if (loadRawVolume("v_size.bin", "v.bin", volume, error)) {
        fuzz::require(volume.dimX > 0 && volume.dimY > 0 && volume.dimZ > 0, "positive sizes");
        fuzz::require(static_cast<int64_t>(volume.voxels.size()) == volume.count(),
                      "one value per voxel");
        fuzz::require(
            2 * static_cast<int64_t>(volume.count()) <= static_cast<int64_t>(size - sizeFileBytes),
            "every voxel came from the file");
    } else {
        fuzz::require(!error.empty(), "a rejected volume is explained");
    }

    fuzz::writeFile("list.txt", data, size);
    std::vector<VolumeListEntry> entries;
    error.clear();
    if (!readVolumeList("list.txt", entries, error)) {
        fuzz::require(!error.empty(), "a rejected list is explained");
    }
    return 0;
}
