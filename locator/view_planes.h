// The three planes of a grid window through one landmark, all that its axial,
// coronal and sagittal views show: kept in place of the window, which a scan
// would otherwise hold (about 120 MB) until its views are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ViewPlanes {
    int32_t dims[3] = {0, 0, 0};    // the window's voxels along x, y and z
    int32_t at[3] = {0, 0, 0};      // the planes' x (sagittal), y (coronal) and z (axial)
    std::vector<int16_t> axial;     // (i, j) at [j * dims[0] + i]
    std::vector<int16_t> coronal;   // (i, k) at [k * dims[0] + i]
    std::vector<int16_t> sagittal;  // (j, k) at [k * dims[1] + j]

    bool empty() const { return axial.empty(); }
    // The voxels of the window the planes pass through, as the window held them.
    int16_t axialAt(int i, int j) const { return axial[static_cast<size_t>(j) * dims[0] + i]; }
    int16_t coronalAt(int i, int k) const { return coronal[static_cast<size_t>(k) * dims[0] + i]; }
    int16_t sagittalAt(int j, int k) const {
        return sagittal[static_cast<size_t>(k) * dims[1] + j];
    }
};

// Cuts the planes through position (clamped into the window) from a window of
// dims[0] x dims[1] x dims[2] voxels, x fastest. Empty planes when the window
// is empty or its size disagrees with dims.
ViewPlanes cutViewPlanes(const std::vector<int16_t>& window, const int32_t dims[3],
                         const int32_t position[3]);
