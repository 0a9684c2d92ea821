// Putting a scan on a model grid whose voxel centres fall on the scan's own: a copy of voxels.
#pragma once

#include <cstdint>

#include "imaging/model_grid.h"
#include "imaging/scan.h"

// Grid slices [firstSlice, firstSlice + sliceCount) written to out (dimX * dimY * sliceCount
// values, x fastest, then y, then z) as copies of the scan's voxels, -1000 where a grid voxel
// lies outside the scan, when that is exactly what the trilinear interpolation of resampleToGrid
// gives; returns false, writing nothing, otherwise. That holds when the grid's axes are the
// scan's up to order and sign, one grid step is one scan voxel along each, and every grid voxel
// centre lies on a scan voxel centre up to a drift that no rounding to an integer can notice
// (see the .cpp). The copy runs on platform::workerCount() threads. The slice range must lie
// within the grid.
bool copyOnGrid(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                int32_t sliceCount, int16_t* out);
