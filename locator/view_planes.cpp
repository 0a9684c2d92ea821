/*
 * Copies the three orthogonal planes through one voxel out of a grid window stored x fastest, then
 * y, then z, so the window itself need not be kept to draw views.
 */
#include "locator/view_planes.h"

#include <algorithm>

ViewPlanes cutViewPlanes(const std::vector<int16_t>& window, const int32_t dims[3],
                         const int32_t position[3]) {
    ViewPlanes p;
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    if (nx <= 0 || ny <= 0 || nz <= 0 ||
        window.size() != static_cast<size_t>(nx) * static_cast<size_t>(ny) * nz)
        return p;
    for (int a = 0; a < 3; ++a) {
        p.dims[a] = dims[a];
        // Clamping keeps every plane inside the window even when the position lies outside it.
        p.at[a] = std::clamp(position[a], 0, dims[a] - 1);
    }
    const int x = p.at[0], y = p.at[1], z = p.at[2];
    auto at = [&](int i, int j, int k) {
        return window[(static_cast<size_t>(k) * ny + j) * nx + i];
    };
    // The axial plane at z is one contiguous run of ny * nx voxels, so it is copied as a block;
    // the other two are gathered voxel by voxel.
    p.axial.assign(window.begin() + static_cast<ptrdiff_t>(z) * ny * nx,
                   window.begin() + static_cast<ptrdiff_t>(z + 1) * ny * nx);
    p.coronal.resize(static_cast<size_t>(nx) * nz);
    p.sagittal.resize(static_cast<size_t>(ny) * nz);
    for (int k = 0; k < nz; ++k) {
        for (int i = 0; i < nx; ++i)
            p.coronal[static_cast<size_t>(k) * nx + i] = at(i, y, k);
        for (int j = 0; j < ny; ++j)
            p.sagittal[static_cast<size_t>(k) * ny + j] = at(x, j, k);
    }
    return p;
}
