#include "detector/detection.h"

#include <climits>
#include <vector>

#include "detector/denoise.h"
#include "detector/normalize.h"

namespace {

bool usableDims(int32_t dimX, int32_t dimY, int32_t dimZ) {
    const int64_t count = static_cast<int64_t>(dimX) * dimY * dimZ;
    return dimX > 0 && dimY > 0 && dimZ > 0 && int64_t{dimX} * dimY <= INT32_MAX &&
           count <= INT32_MAX;
}

}  // namespace

std::vector<uint8_t> prepareSearchVolume(const int16_t* raw, int32_t dimX, int32_t dimY,
                                         int32_t dimZ) {
    if (!usableDims(dimX, dimY, dimZ)) return {};
    const int64_t count = static_cast<int64_t>(dimX) * dimY * dimZ;
    std::vector<uint8_t> voxels(static_cast<size_t>(count));
    normalizeIntensitiesFast(raw, static_cast<int32_t>(count), voxels.data());
    denoiseVoxelsFast(dimX, dimY, dimZ, voxels.data());
    return voxels;
}

Detection searchPrepared(WalkerSearch& search, const std::vector<uint8_t>& voxels, int32_t dimX,
                         int32_t dimY, int32_t dimZ, uint32_t seed) {
    if (!usableDims(dimX, dimY, dimZ) ||
        voxels.size() != static_cast<size_t>(int64_t{dimX} * dimY * dimZ)) {
        Detection none;
        none.variance = kNoVariance;
        return none;
    }
    search.dimX = dimX;
    search.dimY = dimY;
    search.dimZ = dimZ;
    search.voxels = voxels.data();
    const Detection found = search.findLandmark(seed);
    search.voxels = nullptr;
    return found;
}

Detection detectLandmark(WalkerSearch& search, const int16_t* raw, int32_t dimX, int32_t dimY,
                         int32_t dimZ, uint32_t seed) {
    return searchPrepared(search, prepareSearchVolume(raw, dimX, dimY, dimZ), dimX, dimY, dimZ,
                          seed);
}
