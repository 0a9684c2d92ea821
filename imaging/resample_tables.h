// Trilinear resampling of grid rows that run along one scan axis (scans whose axes are the
// grid's up to order and sign): the scan index, neighbours and weight along that axis are
// computed once per row geometry and shared by every row that has it, and the other two axes
// are constant along the row.
#pragma once

#include <cstdint>

// std::round for |v| < 2^52, inline: v - trunc(v) is exact there.
inline int64_t roundHalfAway(double v) {
    int64_t t = int64_t(v);
    const double fraction = v - double(t);
    if (fraction >= 0.5) ++t;
    if (fraction <= -0.5) --t;
    return t;
}

// One grid row's continuous scan indices: voxel i lies at start + (i / dimX) * (end - start).
struct RowSpan {
    double start[3];
    double delta[3];  // end - start
};

// The buffered scan as the interpolation sees it.
struct ScanVoxels {
    const int16_t* voxels;
    int64_t first[3];  // index of the buffer's first voxel along each axis
    int64_t last[3];   // index of its last voxel
    int64_t stride[3];
};

// Per-thread tables for the axis a row runs along; reused while the rows share their geometry.
struct RowTables;

RowTables* newRowTables(int64_t dimX);
void deleteRowTables(RowTables* tables);

// Interpolates one row of dimX voxels into out exactly as the per-voxel loop does (the same
// values in the same order of operations): ITK's trilinear interpolation along x, then y, then
// z, rounded half away from zero, -1000 outside [-0.5, size - 0.5) on any axis. Returns false,
// writing nothing, when the row does not run along exactly one scan axis.
bool interpolateRowByTables(const ScanVoxels& scan, const RowSpan& span, RowTables& tables,
                            int16_t* out);
