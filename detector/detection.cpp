#include "detector/detection.h"

#include <climits>
#include <memory>

#include "detector/denoise.h"
#include "detector/normalize.h"

Detection detectLandmark(WalkerSearch& search, const int16_t* raw, int32_t dimX, int32_t dimY,
                         int32_t dimZ, uint32_t seed) {
    const int64_t count = static_cast<int64_t>(dimX) * dimY * dimZ;
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0 || int64_t{dimX} * dimY > INT32_MAX ||
        count > INT32_MAX) {
        Detection none;
        none.variance = kNoVariance;
        return none;
    }
    // Left uninitialised: the normalisation writes every voxel, its threads
    // touching the pages first.
    const std::unique_ptr<uint8_t[]> voxels(new uint8_t[static_cast<size_t>(count)]);
    normalizeIntensitiesFast(raw, static_cast<int32_t>(count), voxels.get());
    denoiseVoxelsFast(dimX, dimY, dimZ, voxels.get());

    search.dimX = dimX;
    search.dimY = dimY;
    search.dimZ = dimZ;
    search.voxels = voxels.get();
    const Detection found = search.findLandmark(seed);
    search.voxels = nullptr;
    return found;
}
