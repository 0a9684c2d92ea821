// The edge-preserving denoising filter over an 8-bit volume: a 3x3x3 box mean,
// then smoothing passes that average only neighbours whose second difference
// along the shared axis has the same sign as the voxel's own.
#pragma once

#include <cstdint>

constexpr int kDenoiseIterations = 1;
constexpr int kSmoothingPasses = 2;

// Called before each iteration with its number (1-based) and the number of iterations.
using DenoiseProgress = void (*)(int iteration, int iterations);

// Filters the dimX x dimY x dimZ voxels (x fastest, then y, then z) in place,
// in single precision, truncating the results back to 8 bits. Throws
// std::bad_alloc when its working arrays (20 bytes per voxel) cannot be allocated.
void denoiseVoxels(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                   DenoiseProgress progress = nullptr);
