// The inner loops of resampling a grid row that runs along the scan's rows, compiled once per
// instruction-set level (cmake/kernel_targets.cmake); every level gives the same bits.
#pragma once

#include <cstdint>

#include "platform/cpu_target.h"

struct ResampleRowKernels {
    // out[i] = v0 + (v1 - v0) * d[i] with v0 = row[base[i]], v1 = row[next[i]] as doubles:
    // one scan row interpolated along x at the grid row's positions.
    void (*lerpSourceRow)(const int16_t* row, const int64_t* base, const int64_t* next,
                          const double* d, int64_t count, double* out);
    // out[i] = round(xy0 + (xy1 - xy0) * dz) with xy0 = x00 + (x10 - x00) * dy and
    // xy1 = x01 + (x11 - x01) * dy, rounded half away from zero: four x-interpolated scan rows
    // combined along y, then z. The values are within int16 (they interpolate int16 values).
    void (*combineRows)(const double* x00, const double* x10, const double* x01, const double* x11,
                        double dy, double dz, int64_t count, int16_t* out);
};

// The kernels of one level (baseline when that level is not compiled).
ResampleRowKernels resampleRowKernelsFor(platform::CpuTarget target);
// The kernels of activeCpuTarget().
ResampleRowKernels resampleRowKernels();
