#include "imaging/body_centre.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

double median(std::vector<double>& v) {
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    return v[mid];
}

}  // namespace

BodyCentre findBodyCentre(const Scan& scan) {
    return findBodyCentre(scan, INT64_MAX);
}

BodyCentre findBodyCentre(const Scan& scan, int64_t slices) {
    BodyCentre body;
    const ScanGeometry g = scanGeometry(scan);
    const int16_t* voxels = scan.image ? scan.image->GetBufferPointer() : nullptr;
    if (!voxels) return body;
    // Steps fixed in millimetres, so that air added after the patient leaves the samples as
    // they were.
    const double stepMm[3] = {3.0, 3.0, 6.0};
    int32_t step[3];
    for (int a = 0; a < 3; ++a)
        step[a] = static_cast<int32_t>(std::clamp(std::lround(stepMm[a] / g.spacing[a]), 1L, 64L));
    std::vector<double> xs, ys;
    const int64_t lastSlice = std::min<int64_t>(g.size[2], std::max<int64_t>(slices, 0));
    for (int32_t k = 0; k < lastSlice; k += step[2])
        for (int32_t j = 0; j < g.size[1]; j += step[1])
            for (int32_t i = 0; i < g.size[0]; i += step[0]) {
                const size_t at =
                    (static_cast<size_t>(k) * g.size[1] + static_cast<size_t>(j)) * g.size[0] + i;
                if (voxels[at] <= kBodyHu) continue;
                const double v[3] = {i * g.spacing[0], j * g.spacing[1], k * g.spacing[2]};
                xs.push_back(g.origin[0] + g.direction[0][0] * v[0] + g.direction[0][1] * v[1] +
                             g.direction[0][2] * v[2]);
                ys.push_back(g.origin[1] + g.direction[1][0] * v[0] + g.direction[1][1] * v[1] +
                             g.direction[1][2] * v[2]);
            }
    if (xs.empty()) return body;
    body.found = true;
    body.x = median(xs);
    body.y = median(ys);
    return body;
}

GridPlacementResult placeOnPatient(const Scan& scan, const ModelGrid& grid) {
    const GridPlacementResult placed = placeOnGrid(scan, grid);
    if (!placed.ok()) return placed;
    return placeOnPatient(scan, grid, findBodyCentre(scan));
}

GridPlacementResult placeOnPatient(const Scan& scan, const ModelGrid& grid,
                                   const BodyCentre& body) {
    GridPlacementResult result = placeOnGrid(scan, grid);
    if (!result.ok()) return result;
    if (!body.found) return result;
    const ScanGeometry g = scanGeometry(scan);
    GridPlacement& p = result.placement;
    const double target[2] = {body.x, body.y};
    const int32_t dims[2] = {grid.dimX, grid.dimY};
    for (int a = 0; a < 2; ++a) {
        const double half = (dims[a] - 1) / 2.0 * grid.spacing[a];
        // Along an axis where the scan has the grid's step, the canvas keeps the scan's lattice
        // (its voxels are then copied, not interpolated): it moves by whole voxels. Elsewhere
        // it sits on the lattice of LPS multiples of the step, so that a scan padded with air
        // is resampled at the very same points as the unpadded one. Halves always round up.
        bool scanLattice = false;
        for (int c = 0; c < 3; ++c)
            scanLattice = scanLattice ||
                          (std::fabs(std::fabs(g.direction[a][c]) - 1.0) < 1e-9 &&
                           std::fabs(g.spacing[c] - grid.spacing[a]) <= 1e-9 * grid.spacing[a]);
        double origin = 0.0;
        if (scanLattice) {
            const double centre = p.origin[a] + half;
            origin = p.origin[a] +
                     std::floor((target[a] - centre) / grid.spacing[a] + 0.5) * grid.spacing[a];
        } else {
            origin = std::floor((target[a] - half) / grid.spacing[a] + 0.5) * grid.spacing[a];
        }
        if (std::isfinite(origin) && std::fabs(origin - p.origin[a]) < 1e6 * grid.spacing[a])
            p.origin[a] = origin;
    }
    return result;
}
