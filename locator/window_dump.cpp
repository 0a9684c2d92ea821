/*
 * Writes the grid window of the first result entry into a directory as a raw volume pair.
 */
#include "locator/window_dump.h"

#include <filesystem>

#include "formats/raw_volume.h"

bool dumpWindow(const std::string& dir, const LocateOutcome& outcome, std::string& error) {
    std::error_code ec;
    // The error code is not checked; success is decided by writeRawVolume's returned text alone.
    std::filesystem::create_directories(dir, ec);
    const KeptWindow* window = outcome.windowOfEntry(0);
    VolumeDims dims;
    if (window) {
        dims.dimX = window->dims[0];
        dims.dimY = window->dims[1];
        dims.dimZ = window->dims[2];
    }
    // Refuses a missing window, a voxel count that disagrees with the dims, or a zero or negative
    // count.
    if (!window || window->voxels.size() != static_cast<size_t>(dims.count()) ||
        dims.count() <= 0) {
        error = dir + ": no grid window to write";
        return false;
    }
    error =
        writeRawVolume(dir + "/ct_001_size.bin", dir + "/ct_001.bin", dims, window->voxels.data());
    return error.empty();
}
