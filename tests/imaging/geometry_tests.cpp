// Index <-> physical mappings of scans and of the placed model grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/model_grid.h"
#include "imaging_fixtures.h"

namespace {

TEST(ScanGeometryTest, IndexToPhysicalIsTheAffineAndInvertsExactly) {
    for (const GeometryCase& c : geometryCases()) {
        SCOPED_TRACE(c.name);
        const ScanGeometry& g = c.geometry;
        ScanResult made =
            makeScan(std::vector<int16_t>(size_t(g.size[0]) * g.size[1] * g.size[2]), g);
        ASSERT_TRUE(made.ok()) << made.error;
        for (const ContinuousIndex& index :
             {ContinuousIndex{0, 0, 0}, ContinuousIndex{3.25, 7.5, 2.75},
              ContinuousIndex{-0.5, 17.9, 11.0}, ContinuousIndex{19.0, -2.0, 30.5}}) {
            const Point p = scanIndexToPhysical(made.scan, index);
            const double idx[3] = {index.i, index.j, index.k};
            const double got[3] = {p.x, p.y, p.z};
            for (int r = 0; r < 3; ++r) {
                double expected = g.origin[r];
                for (int c3 = 0; c3 < 3; ++c3)
                    expected += g.direction[r][c3] * g.spacing[c3] * idx[c3];
                EXPECT_NEAR(got[r], expected, 1e-9);
            }
            const ContinuousIndex back = physicalToScanIndex(made.scan, p);
            EXPECT_NEAR(back.i, index.i, 1e-9);
            EXPECT_NEAR(back.j, index.j, 1e-9);
            EXPECT_NEAR(back.k, index.k, 1e-9);
        }
    }
}

TEST(ModelGridTest, PlacementCentresTheCanvasAndCoversTheSlices) {
    // An axial scan at the grid's slice spacing: one grid slice per scan slice, at its z.
    Scan scan = makePatient(
        makeGeometry(30, 20, 11, 0.5, 0.8, 1.25, {-10, 20, -100}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    ModelGrid grid;
    grid.spacing[0] = 0.8;
    grid.spacing[1] = 0.6;
    grid.spacing[2] = 1.25;
    grid.dimX = 64;
    grid.dimY = 48;
    GridPlacementResult placed = placeOnGrid(scan, grid);
    ASSERT_TRUE(placed.ok()) << placed.error;
    const GridPlacement& p = placed.placement;
    EXPECT_EQ(p.dimZ, 11);
    const Point centre = gridToPhysical(p, 31.5, 23.5, 5.0);
    EXPECT_NEAR(centre.x, -10 + 29 * 0.5 / 2, 1e-9);
    EXPECT_NEAR(centre.y, 20 + 19 * 0.8 / 2, 1e-9);
    EXPECT_NEAR(centre.z, -100 + 5 * 1.25, 1e-9);
    for (int k = 0; k < 11; ++k)
        EXPECT_NEAR(gridToPhysical(p, 0, 0, k).z, -100 + k * 1.25, 1e-9);
    const ContinuousIndex back = physicalToGrid(p, gridToPhysical(p, 3.5, -2, 7.25));
    EXPECT_NEAR(back.i, 3.5, 1e-12);
    EXPECT_NEAR(back.j, -2, 1e-12);
    EXPECT_NEAR(back.k, 7.25, 1e-12);

    // Slices cover the extent: 10 * 1.25 = 12.5 mm at 2 mm needs ceil(6.25) + 1 = 8 slices.
    grid.spacing[2] = 2.0;
    EXPECT_EQ(placeOnGrid(scan, grid).placement.dimZ, 8);

    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        ModelGrid wrong = grid;
        wrong.spacing[1] = bad;
        EXPECT_FALSE(placeOnGrid(scan, wrong).ok());
    }
}

TEST(PointTest, LpsAndRasDifferInTheSignOfXAndY) {
    const Point ras = lpsToRas({1.5, -2.0, 3.0});
    EXPECT_EQ(ras.x, -1.5);
    EXPECT_EQ(ras.y, 2.0);
    EXPECT_EQ(ras.z, 3.0);
    const Point lps = rasToLps(ras);
    EXPECT_EQ(lps.x, 1.5);
    EXPECT_EQ(lps.y, -2.0);
    EXPECT_EQ(lps.z, 3.0);
}

TEST(ScanGeometryTest, MakeScanRefusesGeometryThatCannotHoldAScan) {
    struct Bad {
        const char* name;
        void (*spoil)(ScanGeometry&);
        size_t voxels;
        const char* message;
    };
    const Bad cases[] = {
        {"zero spacing", [](ScanGeometry& g) { g.spacing[0] = 0; }, 24, "spacing along x"},
        {"negative spacing", [](ScanGeometry& g) { g.spacing[2] = -1; }, 24, "spacing along z"},
        {"nan spacing", [](ScanGeometry& g) { g.spacing[1] = std::nan(""); }, 24,
         "spacing along y"},
        {"singular direction",
         [](ScanGeometry& g) { g.direction[0][1] = 1, g.direction[1][1] = 0; }, 24, "singular"},
        {"nan origin", [](ScanGeometry& g) { g.origin[0] = std::nan(""); }, 24, "origin"},
        {"empty size", [](ScanGeometry& g) { g.size[1] = 0; }, 0, "size along y"},
        {"voxel count", [](ScanGeometry&) {}, 23, "voxels"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ScanGeometry g = makeGeometry(4, 3, 2, 1, 1, 1, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        c.spoil(g);
        ScanResult made = makeScan(std::vector<int16_t>(c.voxels), g);
        EXPECT_FALSE(made.ok());
        EXPECT_NE(made.error.find(c.message), std::string::npos) << made.error;
    }
}

}  // namespace
