// Resampling a scan onto its placed model grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/model_grid.h"
#include "imaging/scan.h"

struct ResampleResult {
    std::vector<int16_t> voxels;  // x fastest, then y, then z; dimX * dimY * sliceCount values
    std::string error;            // "" on success
    bool ok() const { return error.empty(); }
};

// Grid slices [firstSlice, firstSlice + sliceCount) of the scan on the placed grid
// (sliceCount -1: up to the last slice). Grid voxel (i, j, k) takes the scan's value at the LPS
// point gridToPhysical(placement, i, j, k), found at the continuous scan index
// physicalToScanIndex (ITK's resampler may step along a grid row by a constant index
// increment, so its positions agree with that mapping to rounding, far below 1e-9 voxel):
//   - trilinear interpolation of the eight surrounding voxels' HU, in double;
//   - rounded to the nearest integer, halves away from zero (std::round);
//   - -1000 (air) where the point lies outside the scan's voxels: a continuous index outside
//     [-0.5, size - 0.5) along any axis; inside that range but beyond the outermost voxel
//     centres, the border voxels are extended.
// The work runs on platform::workerCount() threads. Refused: a slice range outside the grid.
// A grid whose voxel centres fall on the scan's own (a scan already at the model's spacing and
// axis-aligned, as most are after their first conversion) is copied instead of interpolated,
// with the same result (copyOnGrid); any other grid is interpolated by loops of this library's
// that give ITK's values exactly (see resampleToGridInterpolating): rows that run along one
// scan axis (a scan whose axes are the grid's up to order and sign) from per-axis tables of
// neighbours and weights, other rows voxel by voxel.
ResampleResult resampleToGrid(const Scan& scan, const GridPlacement& placement,
                              int32_t firstSlice = 0, int32_t sliceCount = -1);

// How many of the scan's first slices (along its third index) resampling grid slices
// [firstSlice, firstSlice + sliceCount) of the placed grid may read (with a slice to spare for
// rounding): those slices read, the rest of the scan may still be on its way. At most the scan's
// slice count.
int64_t sourceSlicesNeeded(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                           int32_t sliceCount);

// The same through ITK's resampler and interpolator, always: the reference that the copy and
// resampleToGrid's own interpolation loop must equal value for value.
ResampleResult resampleToGridInterpolating(const Scan& scan, const GridPlacement& placement,
                                           int32_t firstSlice = 0, int32_t sliceCount = -1);

// The library's interpolation loop voxel by voxel on every row, without the copy or the
// tables: the plain twin that the fast paths must equal value for value.
ResampleResult resampleToGridVoxelByVoxel(const Scan& scan, const GridPlacement& placement,
                                          int32_t firstSlice = 0, int32_t sliceCount = -1);
