// The detector's computation from raw voxels to landmark, without printing:
// the one entry point for programs that detect.
#pragma once

#include <cstdint>
#include <memory>

#include "detector/walker_search.h"

// Normalises the raw voxels (dimX x dimY x dimZ, x fastest), denoises them and
// walks the trees of search with seed: the computation ferrowin performs after
// loading, bit for bit. The search is pointed at the denoised volume for the
// call and at no volume afterwards. Throws std::bad_alloc when the volume's
// buffers cannot be allocated. Dimensions that no volume file may hold (not
// positive, or more than INT32_MAX voxels) give no detection: tree -1.
Detection detectLandmark(WalkerSearch& search, const int16_t* raw, int32_t dimX, int32_t dimY,
                         int32_t dimZ, uint32_t seed);

// The two halves of detectLandmark, for searching one volume with several models' trees: the
// normalised and denoised voxels (none for dimensions that give no detection), and the walk of
// search's trees over them with seed.
struct SearchVolume {
    std::unique_ptr<uint8_t[]> voxels;
    int32_t dimX = 0, dimY = 0, dimZ = 0;
};
SearchVolume prepareSearchVolume(const int16_t* raw, int32_t dimX, int32_t dimY, int32_t dimZ);
Detection searchPrepared(WalkerSearch& search, const SearchVolume& volume, uint32_t seed);
