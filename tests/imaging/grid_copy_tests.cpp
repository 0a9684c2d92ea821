// Copying a scan onto a grid that meets its voxel centres: taken exactly where the grid is on
// the scan's lattice, and then equal voxel for voxel to the interpolation and to ITK's
// resampler, on scans of random values over the whole int16 range (any weight that the copy
// ignores would move some rounded value).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/grid_copy.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging_fixtures.h"

namespace {

Scan randomScan(const ScanGeometry& g, uint32_t seed) {
    std::vector<int16_t> voxels(size_t(g.size[0]) * g.size[1] * g.size[2]);
    uint32_t state = seed;
    for (int16_t& v : voxels) {
        state = state * 1664525u + 1013904223u;
        v = int16_t(state >> 16);
    }
    voxels.front() = -32768;
    voxels.back() = 32767;
    ScanResult made = makeScan(std::move(voxels), g);
    EXPECT_TRUE(made.ok()) << made.error;
    return made.scan;
}

TEST(GridCopyTest, CopiesExactlyTheGridsOnTheScansLattice) {
    const double s = 0.8, f = double(float(0.8));  // f: what a NIfTI header holds for 0.8
    const Point x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, mx{-1, 0, 0}, my{0, -1, 0}, mz{0, 0, -1};
    const struct Case {
        const char* name;
        ScanGeometry geometry;
        double shift[3];  // grid origin moved by these many grid voxels
        bool copied;
    } cases[] = {
        {"axial", makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11}, x, y, z), {0, 0, 0}, true},
        {"axial, float32 spacing",
         makeGeometry(30, 44, 20, f, f, 1.25, {-7, 3, 11}, x, y, z),
         {0, 0, 0},
         true},
        {"flipped x and z",
         makeGeometry(30, 44, 20, f, f, 1.25, {20, 3, 40}, mx, y, mz),
         {0, 0, 0},
         true},
        {"flipped y",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 40, 11}, x, my, z),
         {0, 0, 0},
         true},
        {"rows along y",
         makeGeometry(44, 30, 20, s, s, 1.25, {-7, 3, 11}, y, x, z),
         {0, 0, 0},
         true},
        {"rows along z, x flipped",
         makeGeometry(20, 44, 30, 1.25, s, s, {-7, 3, 11}, z, y, mx),
         {0, 0, 0},
         true},
        {"slices along y",
         makeGeometry(30, 20, 44, s, 1.25, s, {-7, 3, 11}, x, z, my),
         {0, 0, 0},
         true},
        {"grid past every side of the scan",
         makeGeometry(30, 44, 20, f, f, 1.25, {-7, 3, 11}, x, y, z),
         {-14, 9, -5},
         true},
        {"grid within the scan",
         makeGeometry(64, 52, 20, s, s, 1.25, {-7, 3, 11}, x, y, z),
         {3, -2, 1},
         true},
        {"grid beside the scan",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11}, x, y, z),
         {-60, 0, 0},
         true},
        // Off the lattice by far less than the rounding of any value can notice: copied, and
        // the interpolation gives the same values.
        {"origin off by 1e-9 voxel",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11}, x, y, z),
         {1e-9, 0, -1e-9},
         true},
        {"spacing off by one ulp",
         makeGeometry(30, 44, 20, std::nextafter(s, 1.0), s, 1.25, {-7, 3, 11}, x, y, z),
         {0, 0, 0},
         true},
        // Off by enough that full-range values could round differently: interpolated.
        {"origin off by 1e-5 voxel",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11}, x, y, z),
         {1e-5, 0, 0},
         false},
        {"origin off by 0.3 voxel",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11}, x, y, z),
         {0, 0.3, 0},
         false},
        {"spacing 1 % off",
         makeGeometry(30, 44, 20, s * 1.01, s, 1.25, {-7, 3, 11}, x, y, z),
         {0, 0, 0},
         false},
        {"twice the grid's spacing",
         makeGeometry(16, 22, 10, 2 * s, 2 * s, 2.5, {-7, 3, 11}, x, y, z),
         {0, 0, 0},
         false},
        {"turned by 0.01 degree",
         makeGeometry(30, 44, 20, s, s, 1.25, {-7, 3, 11},
                      {std::cos(1.745e-4), std::sin(1.745e-4), 0},
                      {-std::sin(1.745e-4), std::cos(1.745e-4), 0}, z),
         {0, 0, 0},
         false},
    };
    ModelGrid grid;
    grid.spacing[0] = 0.8;
    grid.spacing[1] = 0.8;
    grid.spacing[2] = 1.25;
    grid.dimX = 48;
    grid.dimY = 40;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan scan = randomScan(c.geometry, ++seed);
        GridPlacementResult placed = placeOnGrid(scan, grid);
        ASSERT_TRUE(placed.ok()) << placed.error;
        GridPlacement p = placed.placement;
        for (int a = 0; a < 3; ++a)
            p.origin[a] += c.shift[a] * grid.spacing[a];
        p.dimZ += 3;  // past the scan's last slice too
        for (const auto& range : {std::pair<int, int>{0, p.dimZ}, {2, 5}, {p.dimZ - 1, 1}}) {
            const size_t count = size_t(grid.dimX) * size_t(grid.dimY) * size_t(range.second);
            std::vector<int16_t> copy(count, 7);
            ASSERT_EQ(copyOnGrid(scan, p, range.first, range.second, copy.data()), c.copied)
                << "slices from " << range.first;
            const ResampleResult fast = resampleToGrid(scan, p, range.first, range.second);
            const ResampleResult plain =
                resampleToGridVoxelByVoxel(scan, p, range.first, range.second);
            const ResampleResult itk =
                resampleToGridInterpolating(scan, p, range.first, range.second);
            ASSERT_TRUE(fast.ok() && plain.ok() && itk.ok());
            EXPECT_EQ(plain.voxels, itk.voxels) << "slices from " << range.first;
            EXPECT_EQ(fast.voxels, plain.voxels) << "slices from " << range.first;
            if (c.copied)
                EXPECT_EQ(copy, plain.voxels) << "slices from " << range.first;
            else
                EXPECT_EQ(copy, std::vector<int16_t>(count, 7)) << "written although refused";
        }
    }
}

}  // namespace
