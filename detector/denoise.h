// The edge-preserving denoising filter over an 8-bit volume: a 3x3x3 box mean,
// then smoothing passes that average only neighbours whose second difference
// along the shared axis has the same sign as the voxel's own.
#pragma once

#include <cstdint>

#include "platform/cpu_target.h"

constexpr int kDenoiseIterations = 1;
constexpr int kSmoothingPasses = 2;

// Called before each iteration with its number (1-based) and the number of iterations.
using DenoiseProgress = void (*)(int iteration, int iterations);

// Filters the dimX x dimY x dimZ voxels (x fastest, then y, then z) in place,
// in single precision, truncating the results back to 8 bits. Throws
// std::bad_alloc when its working arrays (20 bytes per voxel) cannot be allocated.
// The plain sweeps, kept as the reference of denoiseVoxelsFast.
void denoiseVoxels(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                   DenoiseProgress progress = nullptr);

// Output rows per band of the fast filter: its working lines then stay in a core's cache.
constexpr int32_t kDenoiseBandRows = 32;

// The same bytes as denoiseVoxels, streamed through the volume a few slices and
// `bandRows` rows (at least 4) at a time over `threads` threads (0: one per
// hardware thread, each with at least 8 slices). Needs a few MB per thread
// instead of 20 bytes per voxel. Throws std::bad_alloc before it starts writing.
void denoiseVoxelsFast(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                       DenoiseProgress progress = nullptr, int threads = 0,
                       int32_t bandRows = kDenoiseBandRows);

// denoiseVoxelsFast as compiled for one instruction-set level; null when that
// level is not compiled. denoiseVoxelsFast runs the one of activeCpuTarget().
using DenoiseFastKernel = void (*)(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                                   DenoiseProgress progress, int threads, int32_t bandRows);
DenoiseFastKernel denoiseVoxelsFastFor(platform::CpuTarget target);
