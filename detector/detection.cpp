/*
 * Turns raw 16-bit voxels into an 8-bit search volume and walks a WalkerSearch over it.
 * prepareSearchVolume checks the dimensions, then normalises and denoises into a buffer the volume
 * owns. searchPrepared lends that buffer to the search for one findLandmark call, and
 * detectLandmark chains the two.
 */
#include "detector/detection.h"

#include <climits>
#include <memory>

#include "detector/denoise.h"
#include "detector/normalize.h"

SearchVolume prepareSearchVolume(const int16_t* raw, int32_t dimX, int32_t dimY, int32_t dimZ) {
    SearchVolume volume;
    const int64_t count = static_cast<int64_t>(dimX) * dimY * dimZ;
    // Non-positive dimensions, or more than INT32_MAX voxels, leave the voxels null and the
    // dimensions 0; searchPrepared answers such a volume with kNoVariance.
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0 || int64_t{dimX} * dimY > INT32_MAX ||
        count > INT32_MAX)
        return volume;
    // Left uninitialised: the normalisation writes every voxel, its threads
    // touching the pages first.
    volume.voxels.reset(new uint8_t[static_cast<size_t>(count)]);
    normalizeIntensitiesFast(raw, static_cast<int32_t>(count), volume.voxels.get());
    denoiseVoxelsFast(dimX, dimY, dimZ, volume.voxels.get());
    volume.dimX = dimX;
    volume.dimY = dimY;
    volume.dimZ = dimZ;
    return volume;
}

Detection searchPrepared(WalkerSearch& search, const SearchVolume& volume, uint32_t seed) {
    if (!volume.voxels) {
        Detection none;
        none.variance = kNoVariance;
        return none;
    }
    search.dimX = volume.dimX;
    search.dimY = volume.dimY;
    search.dimZ = volume.dimZ;
    search.voxels = volume.voxels.get();
    const Detection found = search.findLandmark(seed);
    // The pointer is cleared so that the search keeps no reference to the volume's buffer after
    // the call.
    search.voxels = nullptr;
    return found;
}

Detection detectLandmark(WalkerSearch& search, const int16_t* raw, int32_t dimX, int32_t dimY,
                         int32_t dimZ, uint32_t seed) {
    return searchPrepared(search, prepareSearchVolume(raw, dimX, dimY, dimZ), seed);
}
