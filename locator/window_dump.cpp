#include "locator/window_dump.h"

#include <filesystem>

#include "formats/raw_volume.h"

bool dumpWindow(const std::string& dir, const LocateOutcome& outcome, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    VolumeDims dims;
    dims.dimX = outcome.windowDims[0];
    dims.dimY = outcome.windowDims[1];
    dims.dimZ = outcome.windowDims[2];
    if (outcome.window.size() != static_cast<size_t>(dims.count()) || dims.count() <= 0) {
        error = dir + ": no grid window to write";
        return false;
    }
    error =
        writeRawVolume(dir + "/ct_001_size.bin", dir + "/ct_001.bin", dims, outcome.window.data());
    return error.empty();
}
