// The model grid (the voxel spacing and canvas a model was trained at, axes LPS, axial) and its
// placement over a scan, with the exact mappings between grid indices and LPS points.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/point.h"
#include "imaging/scan.h"

struct ModelGrid {
    double spacing[3] = {1.0, 1.0, 1.0};  // mm between voxel centres along x, y, z
    int32_t dimX = 512;
    int32_t dimY = 512;
};

// A model grid laid over one scan. Its direction is the identity in LPS: grid index i runs
// toward the patient's left, j toward the back, k toward the head, x fastest.
struct GridPlacement {
    ModelGrid grid;
    double origin[3] = {0.0, 0.0, 0.0};  // LPS mm of the centre of grid voxel (0, 0, 0)
    int32_t dimZ = 0;
};

struct GridPlacementResult {
    GridPlacement placement;
    std::string error;  // "" on success
    bool ok() const { return error.empty(); }
};

// Lays the grid over the scan. The scan's box B is the axis-aligned LPS bounding box of the
// centres of its eight corner voxels (so an oblique scan's box encloses it), with centre c:
//   origin.x = c.x - (dimX - 1) / 2 * spacing.x   (likewise y): the canvas is centred on c;
//   dimZ = ceil(extent.z / spacing.z - 1e-6) + 1  (extent.z = B.max.z - B.min.z): slices cover
//          the scan's extent, the 1e-6 keeping rounding noise from adding a slice;
//   origin.z = c.z - (dimZ - 1) / 2 * spacing.z:  the slices are centred on c too.
// An axial scan whose slice spacing equals spacing.z gets its slice centres exactly.
// Refused: a grid spacing that is not positive and finite, a canvas below 1 x 1, or more than
// 100000 slices.
GridPlacementResult placeOnGrid(const Scan& scan, const ModelGrid& grid);

// The LPS point of grid index (i, j, k): origin + (i * spacing.x, j * spacing.y, k * spacing.z).
Point gridToPhysical(const GridPlacement& placement, double i, double j, double k);

// The grid index of an LPS point: ((p.x - origin.x) / spacing.x, ... ), the inverse of the above.
ContinuousIndex physicalToGrid(const GridPlacement& placement, Point lps);
