/*
 * Lays a model's voxel grid over a scan and maps between grid indices and LPS points. placeOnGrid
 * must run first, because it derives the origin and slice count that gridToPhysical and
 * physicalToGrid then read. Those two are per-axis affine maps that invert each other.
 */
#include "imaging/model_grid.h"

#include <algorithm>
#include <cmath>

GridPlacementResult placeOnGrid(const Scan& scan, const ModelGrid& grid) {
    GridPlacementResult result;
    for (double s : grid.spacing)
        if (!std::isfinite(s) || s <= 0.0) {
            result.error = "the model grid's spacing is not positive";
            return result;
        }
    if (grid.dimX < 1 || grid.dimY < 1) {
        result.error = "the model grid's canvas is empty";
        return result;
    }
    const ScanGeometry g = scanGeometry(scan);
    double low[3], high[3];
    // Each bit of corner picks the low or high index on one axis, so corners 0 to 7 visit all
    // eight corner voxel centres, and corner 0 seeds low and high.
    for (int corner = 0; corner < 8; ++corner) {
        const ContinuousIndex index{(corner & 1) ? g.size[0] - 1.0 : 0.0,
                                    (corner & 2) ? g.size[1] - 1.0 : 0.0,
                                    (corner & 4) ? g.size[2] - 1.0 : 0.0};
        const Point p = scanIndexToPhysical(scan, index);
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            low[a] = corner == 0 ? v[a] : std::min(low[a], v[a]);
            high[a] = corner == 0 ? v[a] : std::max(high[a], v[a]);
        }
    }
    double centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = (low[a] + high[a]) / 2.0;
    // Example: a z extent of 300 mm at spacing 1.25 gives 240 - 1e-6, which rounds up to 240, plus
    // one for 241 slices. The negated test on the next line also refuses a NaN count.
    const double slices = std::ceil((high[2] - low[2]) / grid.spacing[2] - 1e-6) + 1.0;
    if (!(slices <= 100000.0)) {
        result.error = "the scan needs more than 100000 slices on the model grid";
        return result;
    }
    GridPlacement& placement = result.placement;
    placement.grid = grid;
    placement.dimZ = std::max(1, static_cast<int32_t>(slices));
    const int32_t dims[3] = {grid.dimX, grid.dimY, placement.dimZ};
    // Example: dimX 512 at 1 mm puts origin.x 255.5 mm below c.x, so voxels 0 and 511 lie
    // symmetrically about the centre.
    for (int a = 0; a < 3; ++a)
        placement.origin[a] = centre[a] - (dims[a] - 1) / 2.0 * grid.spacing[a];
    return result;
}

Point gridToPhysical(const GridPlacement& placement, double i, double j, double k) {
    const double* o = placement.origin;
    const double* s = placement.grid.spacing;
    return {o[0] + i * s[0], o[1] + j * s[1], o[2] + k * s[2]};
}

ContinuousIndex physicalToGrid(const GridPlacement& placement, Point lps) {
    const double* o = placement.origin;
    const double* s = placement.grid.spacing;
    return {(lps.x - o[0]) / s[0], (lps.y - o[1]) / s[1], (lps.z - o[2]) / s[2]};
}
