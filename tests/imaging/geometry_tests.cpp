// Index <-> physical mappings of scans and of the placed model grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/body_centre.h"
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

// A borrowed scan reads the caller's voxels in place, with the geometry's checks of makeScan.
TEST(ScanGeometryTest, BorrowedScanReadsTheCallersVoxelsInPlace) {
    const ScanGeometry g =
        makeGeometry(4, 3, 2, 0.5, 1, 2, {1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    std::vector<int16_t> v(24);
    for (size_t n = 0; n < v.size(); ++n)
        v[n] = static_cast<int16_t>(n * 7 - 50);
    ScanResult borrowed = borrowScan(v.data(), g);
    ASSERT_TRUE(borrowed.ok()) << borrowed.error;
    EXPECT_EQ(borrowed.scan.image->GetBufferPointer(), v.data());
    ScanResult made = makeScan(v, g);
    ASSERT_TRUE(made.ok()) << made.error;
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t i = 0; i < 4; ++i)
                EXPECT_EQ(scanVoxel(borrowed.scan, i, j, k), scanVoxel(made.scan, i, j, k));
    const Point p = scanIndexToPhysical(borrowed.scan, {1.5, 2, 1});
    const Point q = scanIndexToPhysical(made.scan, {1.5, 2, 1});
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    EXPECT_EQ(p.z, q.z);
    // The caller keeps its voxels once the scan is gone.
    borrowed = ScanResult();
    EXPECT_EQ(v[5], 5 * 7 - 50);

    ScanGeometry singular = g;
    singular.direction[0][1] = 0, singular.direction[1][1] = 0;
    EXPECT_NE(borrowScan(v.data(), singular).error.find("singular"), std::string::npos);
    EXPECT_FALSE(borrowScan(nullptr, g).ok());
}

}  // namespace

namespace {

// A block of tissue (40 HU) in air, at voxels [x0, x0 + 20) x [y0, y0 + 16) of a scan of nx x ny
// x 8 voxels of 1 mm whose origin is given.
Scan tissueBlock(int32_t nx, int32_t ny, int32_t x0, int32_t y0, double ox, double oy) {
    ScanGeometry g;
    g.size[0] = nx, g.size[1] = ny, g.size[2] = 8;
    g.origin[0] = ox, g.origin[1] = oy;
    std::vector<int16_t> v(static_cast<size_t>(nx) * ny * 8, -1000);
    for (int32_t k = 0; k < 8; ++k)
        for (int32_t j = y0; j < y0 + 16; ++j)
            for (int32_t i = x0; i < x0 + 20; ++i)
                v[(static_cast<size_t>(k) * ny + j) * nx + i] = 40;
    ScanResult made = makeScan(std::move(v), g);
    EXPECT_TRUE(made.ok()) << made.error;
    return made.scan;
}

TEST(BodyCentre, TheCanvasFollowsThePatientWhateverAirSurroundsIt) {
    ModelGrid grid;
    grid.spacing[0] = grid.spacing[1] = grid.spacing[2] = 1.0;
    grid.dimX = grid.dimY = 32;
    // The block's centre: LPS x 10 + 9.5 = 19.5, y -5 + 7.5 = 2.5, to within the 3 mm sampling.
    const Scan centred = tissueBlock(40, 30, 10, 0, 0.0, -5.0);
    // The same patient with 200 voxels of air added behind and 60 beside it.
    const Scan padded = tissueBlock(300, 230, 10, 0, 0.0, -5.0);
    // ... and with air added before it too (the origin moves, the patient does not).
    const Scan before = tissueBlock(120, 90, 70, 60, -60.0, -65.0);
    for (const Scan* s : {&centred, &padded, &before}) {
        const BodyCentre body = findBodyCentre(*s);
        ASSERT_TRUE(body.found);
        EXPECT_NEAR(body.x, 19.5, 1.5 + 1e-9);
        EXPECT_NEAR(body.y, 2.5, 1.5 + 1e-9);
    }
    const GridPlacementResult a = placeOnPatient(centred, grid);
    const GridPlacementResult b = placeOnPatient(padded, grid);
    const GridPlacementResult c = placeOnPatient(before, grid);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    // The same canvas over the patient in all three, its centre on the block's.
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_DOUBLE_EQ(b.placement.origin[axis], a.placement.origin[axis]) << axis;
        EXPECT_DOUBLE_EQ(c.placement.origin[axis], a.placement.origin[axis]) << axis;
    }
    const Point centre = gridToPhysical(a.placement, 15.5, 15.5, 0);
    EXPECT_NEAR(centre.x, findBodyCentre(centred).x, 0.5 + 1e-9);
    EXPECT_NEAR(centre.y, findBodyCentre(centred).y, 0.5 + 1e-9);
    // The canvas keeps the scan's lattice: grid voxel centres fall on scan voxel centres.
    const ContinuousIndex onScan =
        physicalToScanIndex(padded, gridToPhysical(b.placement, 0, 0, 0));
    EXPECT_DOUBLE_EQ(onScan.i, std::round(onScan.i));
    EXPECT_DOUBLE_EQ(onScan.j, std::round(onScan.j));

    // Nothing above -500 HU: the centred canvas.
    const Scan air = tissueBlock(40, 30, 0, 0, 0, 0);
    ScanGeometry g = scanGeometry(air);
    ScanResult empty = makeScan(std::vector<int16_t>(40 * 30 * 8, -1000), g);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(findBodyCentre(empty.scan).found);
    EXPECT_EQ(placeOnPatient(empty.scan, grid).placement.origin[0],
              placeOnGrid(empty.scan, grid).placement.origin[0]);
}

}  // namespace

namespace {

TEST(BodyCentre, OffTheGridsStepTheCanvasSitsOnFixedLpsPoints) {
    // Scans of 0.7 mm voxels on a 0.8 mm grid: the canvas's voxel centres are LPS multiples of
    // 0.8 mm, the same for the patient with air added around it.
    ModelGrid grid;
    grid.spacing[0] = grid.spacing[1] = 0.8;
    grid.spacing[2] = 1.0;
    grid.dimX = grid.dimY = 32;
    ScanGeometry g;
    g.spacing[0] = g.spacing[1] = 0.7;
    std::vector<GridPlacement> placements;
    for (int32_t pad : {0, 37, 200}) {
        g.size[0] = 40 + pad, g.size[1] = 30 + pad, g.size[2] = 8;
        std::vector<int16_t> v(static_cast<size_t>(g.size[0]) * g.size[1] * 8, -1000);
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t j = 4; j < 20; ++j)
                for (int32_t i = 10; i < 30; ++i)
                    v[(static_cast<size_t>(k) * g.size[1] + j) * g.size[0] + i] = 40;
        ScanResult made = makeScan(std::move(v), g);
        ASSERT_TRUE(made.ok()) << made.error;
        const GridPlacementResult placed = placeOnPatient(made.scan, grid);
        ASSERT_TRUE(placed.ok());
        placements.push_back(placed.placement);
    }
    for (const GridPlacement& p : placements)
        for (int a = 0; a < 2; ++a) {
            EXPECT_EQ(p.origin[a], placements[0].origin[a]) << a;
            const double steps = p.origin[a] / 0.8;
            EXPECT_NEAR(steps, std::round(steps), 1e-9) << a;
        }
}

}  // namespace
