// Resampling onto the model grid: one patient under many geometries gives the same grid values.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan_reader.h"
#include "imaging/scan_writer.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

ModelGrid smallGrid() {
    ModelGrid grid;
    grid.spacing[0] = 1.1;
    grid.spacing[1] = 0.9;
    grid.spacing[2] = 1.7;
    grid.dimX = 40;
    grid.dimY = 36;
    return grid;
}

// Every grid voxel inside the scan holds the patient's HU there within rounding (the stored
// value's half and the result's half), every voxel more than half a voxel outside holds -1000.
void expectPatientOnGrid(const Scan& scan, const GridPlacement& p,
                         const std::vector<int16_t>& voxels) {
    const ScanGeometry g = scanGeometry(scan);
    int inside = 0, outside = 0;
    size_t at = 0;
    for (int k = 0; k < p.dimZ; ++k)
        for (int j = 0; j < p.grid.dimY; ++j)
            for (int i = 0; i < p.grid.dimX; ++i, ++at) {
                const Point point = gridToPhysical(p, i, j, k);
                const ContinuousIndex ci = physicalToScanIndex(scan, point);
                const double idx[3] = {ci.i, ci.j, ci.k};
                bool in = true, out = false;
                for (int a = 0; a < 3; ++a) {
                    in = in && idx[a] >= -1e-6 && idx[a] <= g.size[a] - 1 + 1e-6;
                    out = out || idx[a] < -0.5 - 1e-6 || idx[a] > g.size[a] - 0.5 + 1e-6;
                }
                if (in) {
                    ++inside;
                    ASSERT_NEAR(voxels[at], patientHu(point), 1.001)
                        << "grid voxel " << i << "," << j << "," << k;
                } else if (out) {
                    ++outside;
                    ASSERT_EQ(voxels[at], -1000) << "grid voxel " << i << "," << j << "," << k;
                }
            }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

TEST(ResampleTest, OnePatientUnderEveryGeometryGivesItsValuesOnTheGrid) {
    test_support::TempDir dir;
    for (const GeometryCase& c : geometryCases()) {
        SCOPED_TRACE(c.name);
        // Through a file, as a user's scan arrives.
        const std::string path = (dir.path / (std::string(c.name) + ".nii.gz")).string();
        ASSERT_EQ(writeScan(makePatient(c.geometry), path), "");
        ScanResult read = readScan(path);
        ASSERT_TRUE(read.ok()) << read.error;
        GridPlacementResult placed = placeOnGrid(read.scan, smallGrid());
        ASSERT_TRUE(placed.ok()) << placed.error;
        ResampleResult grid = resampleToGrid(read.scan, placed.placement);
        ASSERT_TRUE(grid.ok()) << grid.error;
        ASSERT_EQ(grid.voxels.size(), size_t(40 * 36 * placed.placement.dimZ));
        expectPatientOnGrid(read.scan, placed.placement, grid.voxels);
    }
}

TEST(ResampleTest, ASliceRangeMatchesTheWholeGrid) {
    const GeometryCase oblique = geometryCases().back();
    Scan scan = makePatient(oblique.geometry);
    const GridPlacement p = placeOnGrid(scan, smallGrid()).placement;
    ResampleResult whole = resampleToGrid(scan, p);
    ResampleResult part = resampleToGrid(scan, p, 3, 5);
    ResampleResult tail = resampleToGrid(scan, p, p.dimZ - 2);
    ASSERT_TRUE(whole.ok() && part.ok() && tail.ok());
    const size_t slice = 40 * 36;
    EXPECT_TRUE(
        std::equal(part.voxels.begin(), part.voxels.end(), whole.voxels.begin() + 3 * slice));
    ASSERT_EQ(tail.voxels.size(), 2 * slice);
    EXPECT_TRUE(std::equal(tail.voxels.begin(), tail.voxels.end(), whole.voxels.end() - 2 * slice));
    EXPECT_TRUE(resampleToGrid(scan, p, p.dimZ, 0).ok());
    for (auto range :
         {std::pair{-1, 2}, std::pair{0, p.dimZ + 1}, std::pair{p.dimZ + 1, -1}, std::pair{2, -2}})
        EXPECT_FALSE(resampleToGrid(scan, p, range.first, range.second).ok())
            << range.first << " " << range.second;
}

TEST(ResampleTest, InterpolatedValuesRoundHalfAwayFromZero) {
    struct Case {
        int16_t left, right;
        double at;  // grid point x, between the two voxel centres at 0 and 1
        int16_t expected;
    };
    const Case cases[] = {{0, 1, 0.5, 1},
                          {-1, 0, 0.5, -1},
                          {0, 3, 0.5, 2},
                          {-3, 0, 0.5, -2},
                          {0, 10, 0.24, 2},
                          {0, 10, 0.26, 3},
                          {-32768, 32767, 1.0, 32767},
                          {5, 7, 1.49, 7},
                          {5, 7, 1.5, -1000},
                          {5, 7, -0.5, 5},
                          {5, 7, -0.51, -1000}};
    for (const Case& c : cases) {
        ScanResult made =
            makeScan({c.left, c.right},
                     makeGeometry(2, 1, 1, 1, 1, 1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
        ASSERT_TRUE(made.ok());
        GridPlacement p;
        p.grid.dimX = 1;
        p.grid.dimY = 1;
        p.dimZ = 1;
        p.origin[0] = c.at;
        ResampleResult r = resampleToGrid(made.scan, p);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.voxels[0], c.expected) << c.left << " " << c.right << " at " << c.at;
    }
}

}  // namespace

namespace {

// The library's own interpolation loop gives ITK's resampler's values exactly: on scans of
// random values (any change in the order of the arithmetic shows), under every geometry of the
// fixtures and the edge cases of ITK's interpolator: grid points exactly on voxel centres and
// exactly halfway, a scan one voxel thick, points in the half voxel beyond the outermost centres
// on both sides, and slice ranges of a grid reaching past the scan.
TEST(ResampleTest, OwnInterpolationEqualsItksResampler) {
    std::vector<GeometryCase> cases = geometryCases();
    cases.push_back({"one slice thick", makeGeometry(23, 17, 1, 1.0, 1.0, 3.0, {-4, 2, 9},
                                                     {1, 0, 0}, {0, 1, 0}, {0, 0, 1})});
    cases.push_back({"spacing twice the grid's, on its centres",
                     makeGeometry(25, 21, 12, 2.2, 1.8, 3.4, {-13.2, -9.0, -6.8}, {1, 0, 0},
                                  {0, 1, 0}, {0, 0, 1})});
    cases.push_back({"flipped, halfway between the grid's centres",
                     makeGeometry(25, 21, 12, 2.2, 1.8, 3.4, {13.75, 9.45, -6.8}, {-1, 0, 0},
                                  {0, -1, 0}, {0, 0, 1})});
    uint32_t state = 12345;
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanGeometry& g = c.geometry;
        std::vector<int16_t> voxels(size_t(g.size[0]) * g.size[1] * g.size[2]);
        for (int16_t& v : voxels) {
            state = state * 1664525u + 1013904223u;
            v = int16_t(int(state >> 20) - 2048);
        }
        ScanResult made = makeScan(std::move(voxels), g);
        ASSERT_TRUE(made.ok()) << made.error;
        GridPlacement p = placeOnGrid(made.scan, smallGrid()).placement;
        p.origin[2] -= 2 * p.grid.spacing[2];  // reach past the scan at both ends
        p.dimZ += 4;
        for (const auto& range : {std::pair<int, int>{0, -1}, {1, 3}, {p.dimZ - 2, 2}}) {
            ResampleResult fast = resampleToGrid(made.scan, p, range.first, range.second);
            ResampleResult itk =
                resampleToGridInterpolating(made.scan, p, range.first, range.second);
            ASSERT_TRUE(fast.ok() && itk.ok());
            ASSERT_EQ(fast.voxels.size(), itk.voxels.size());
            size_t differ = 0, air = 0;
            for (size_t n = 0; n < fast.voxels.size(); ++n) {
                differ += fast.voxels[n] != itk.voxels[n];
                air += itk.voxels[n] == -1000;
            }
            EXPECT_EQ(differ, 0u) << "slices from " << range.first;
            if (range.second == -1) {
                EXPECT_GT(air, 0u);  // the edges were reached
            }
        }
    }
}

}  // namespace

namespace {

// Random scans whose axes are the grid's up to order and sign, with random spacing, origin and
// values, and a random grid over them.
struct RandomAlignedCase {
    Scan scan;
    GridPlacement placement;
    std::string name;
};

RandomAlignedCase randomAlignedCase(uint32_t& state) {
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int order[3] = {0, 1, 2};
    for (int a = 2; a > 0; --a)
        std::swap(order[a], order[next(uint32_t(a + 1))]);
    Point axes[3];
    double size[3], spacing[3];
    std::string name = "axes";
    for (int a = 0; a < 3; ++a) {
        const double sign = next(2) ? -1.0 : 1.0;
        double c[3] = {0, 0, 0};
        c[order[a]] = sign;
        axes[a] = Point{c[0], c[1], c[2]};
        size[a] = 1 + next(a == 2 ? 9 : 24);
        spacing[a] = double(float(0.3 + 0.1 * next(25)));  // as a NIfTI header holds it
        name += " " + std::string(sign < 0 ? "-" : "+") + "xyz"[order[a]];
    }
    const ScanGeometry g = makeGeometry(
        int32_t(size[0]), int32_t(size[1]), int32_t(size[2]), spacing[0], spacing[1], spacing[2],
        {double(next(200)) / 7 - 14, double(next(200)) / 9 - 11, double(next(200)) / 11 - 9},
        axes[0], axes[1], axes[2]);
    std::vector<int16_t> voxels(size_t(g.size[0]) * g.size[1] * g.size[2]);
    for (int16_t& v : voxels)
        v = int16_t(int(next(4096)) - 2048);
    ScanResult made = makeScan(std::move(voxels), g);
    EXPECT_TRUE(made.ok()) << made.error;
    ModelGrid grid;
    for (int a = 0; a < 3; ++a)
        grid.spacing[a] = 0.25 + 0.05 * next(30);
    grid.dimX = int32_t(8 + next(30));
    grid.dimY = int32_t(8 + next(30));
    RandomAlignedCase c{made.scan, placeOnGrid(made.scan, grid).placement, name};
    c.placement.origin[0] += (double(next(100)) / 50 - 1) * grid.spacing[0];
    c.placement.origin[2] -= 2 * grid.spacing[2];  // reach past the scan at both ends
    c.placement.dimZ += 4;
    return c;
}

}  // namespace

// The fast paths (copy, per-axis tables, per-voxel loop) against the plain per-voxel loop and
// ITK's resampler, value for value: every fixture geometry and random axis-aligned scans with
// random values, so any change in the order of the arithmetic shows.
TEST(ResampleTest, TablesEqualThePlainLoopAndItk) {
    uint32_t state = 777;
    std::vector<RandomAlignedCase> cases;
    for (const GeometryCase& c : geometryCases()) {
        std::vector<int16_t> voxels(size_t(c.geometry.size[0]) * c.geometry.size[1] *
                                    c.geometry.size[2]);
        for (int16_t& v : voxels) {
            state = state * 1664525u + 1013904223u;
            v = int16_t(int(state >> 20) - 2048);
        }
        ScanResult made = makeScan(std::move(voxels), c.geometry);
        ASSERT_TRUE(made.ok()) << made.error;
        cases.push_back({made.scan, placeOnGrid(made.scan, smallGrid()).placement, c.name});
    }
    for (int n = 0; n < 40; ++n)
        cases.push_back(randomAlignedCase(state));
    for (const RandomAlignedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridPlacement& p = c.placement;
        for (const auto& range : {std::pair<int, int>{0, -1}, {1, 2}}) {
            const ResampleResult fast = resampleToGrid(c.scan, p, range.first, range.second);
            const ResampleResult plain =
                resampleToGridVoxelByVoxel(c.scan, p, range.first, range.second);
            const ResampleResult itk =
                resampleToGridInterpolating(c.scan, p, range.first, range.second);
            ASSERT_TRUE(fast.ok() && plain.ok() && itk.ok());
            EXPECT_EQ(fast.voxels, plain.voxels) << "slices from " << range.first;
            EXPECT_EQ(plain.voxels, itk.voxels) << "slices from " << range.first;
        }
    }
}
