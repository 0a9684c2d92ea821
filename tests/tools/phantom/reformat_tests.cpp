// Changing a scan's voxel grid: exact changes keep every voxel at its physical point,
// resampling keeps the physical content, and the landmark keeps naming the same point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "annotation_lists.h"
#include "geometry_spec.h"
#include "reformat.h"

using phantom::GeometrySpecResult;
using phantom::parseGeometrySpec;

namespace {

// A content linear in LPS, with a different slope per axis: trilinear resampling reproduces it,
// and a wrongly placed axis shows.
double linearHu(Point p) {
    // The slopes 3, -2 and 1.5 differ in size and sign, so a voxel taken from the wrong axis or
    // the wrong direction along an axis changes by an amount that cannot be mistaken for another;
    // at the LPS origin the value is 40.
    return 3.0 * p.x - 2.0 * p.y + 1.5 * p.z + 40.0;
}

// A small oblique scan holding linearHu (rounded).
Scan smallScan() {
    // Index axes i and j are turned by 0.3 rad about z against the LPS axes, so the scan is
    // oblique in-plane, while k stays along z.
    ScanGeometry g;
    const int32_t size[3] = {14, 11, 9};
    const double spacing[3] = {0.8, 0.7, 1.25};
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double direction[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        g.size[a] = size[a];
        g.spacing[a] = spacing[a];
        // Origins of -4, -1 and 2 mm for the three axes keep every axis offset from zero, so an
        // origin that is dropped or swapped would show.
        g.origin[a] = -4.0 + 3.0 * a;
        for (int b = 0; b < 3; ++b)
            g.direction[a][b] = direction[a][b];
    }
    // The buffer starts as 14 * 11 * 9 = 1386 zero voxels; each is then overwritten with linearHu
    // at its own physical point, rounded to the nearest integer, so every stored value lies within
    // 0.5 of the content.
    ScanResult made = makeScan(std::vector<int16_t>(size_t(14) * 11 * 9), g);
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 11; ++j)
            for (int i = 0; i < 14; ++i)
                made.scan.image->SetPixel({{i, j, k}},
                                          int16_t(std::lround(linearHu(scanIndexToPhysical(
                                              made.scan, {double(i), double(j), double(k)})))));
    return made.scan;
}

// A spec that fails to parse is recorded as a non-fatal failure with the parser's message, and the
// steps of that result are still returned.
std::vector<phantom::GeometryStep> steps(const std::string& spec) {
    const GeometrySpecResult parsed = parseGeometrySpec(spec);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.steps;
}

// The first factor is cast to size_t so the whole product is computed in size_t.
size_t voxelCount(const ScanGeometry& g) {
    return size_t(g.size[0]) * g.size[1] * g.size[2];
}

}  // namespace

// Flips, permutations and crops only relabel or drop voxels, so each output voxel centre must map
// back onto an integral index of the original, within 1e-9, and hold that voxel's value, while the
// landmark, a physical point, stays exactly where it was.
TEST(ReformatTest, ExactChangesKeepEveryVoxelAtItsPhysicalPoint) {
    const Scan original = smallScan();
    const Point landmark{1.5, -2.25, 7.0};
    for (const char* spec : {"flip-x", "flip-y", "flip-z", "permute-zyx", "permute-yzx",
                             "flip-y,permute-zxy,flip-x", "crop-z=2:7", "permute-zyx,crop-z=3:5"}) {
        SCOPED_TRACE(spec);
        Scan scan = original;
        Point moved = landmark;
        ASSERT_EQ(phantom::reformat(scan, moved, steps(spec)), "");
        EXPECT_EQ(moved.x, landmark.x);
        EXPECT_EQ(moved.y, landmark.y);
        EXPECT_EQ(moved.z, landmark.z);
        const ScanGeometry g = scanGeometry(scan);
        // Crops drop slices, so only the other specs must keep all 1386 voxels.
        if (std::string(spec).find("crop") == std::string::npos) {
            EXPECT_EQ(voxelCount(g), voxelCount(scanGeometry(original)));
        }
        for (int k = 0; k < g.size[2]; ++k)
            for (int j = 0; j < g.size[1]; ++j)
                for (int i = 0; i < g.size[0]; ++i) {
                    // Output index to physical point to the original's continuous index: an exact
                    // change lands on whole numbers here.
                    const ContinuousIndex at = physicalToScanIndex(
                        original, scanIndexToPhysical(scan, {double(i), double(j), double(k)}));
                    const long oi = std::lround(at.i), oj = std::lround(at.j),
                               ok = std::lround(at.k);
                    ASSERT_NEAR(at.i, oi, 1e-9);
                    ASSERT_NEAR(at.j, oj, 1e-9);
                    ASSERT_NEAR(at.k, ok, 1e-9);
                    ASSERT_EQ(scanVoxel(scan, i, j, k), scanVoxel(original, oi, oj, ok))
                        << i << "," << j << "," << k;
                }
    }
}

// The origin step is a translation: landmark (1, 2, 3) must become (11, -18.5, 303), and voxel (3,
// 4, 5) keeps its value while its physical point moves by the same (10, -20.5, 300).
TEST(ReformatTest, OriginShiftMovesScanAndLandmarkTogether) {
    Scan scan = smallScan();
    const Scan original = scan;
    Point landmark{1.0, 2.0, 3.0};
    ASSERT_EQ(phantom::reformat(scan, landmark, steps("origin=10:-20.5:300")), "");
    EXPECT_EQ(landmark.x, 11.0);
    EXPECT_EQ(landmark.y, -18.5);
    EXPECT_EQ(landmark.z, 303.0);
    const Point a = scanIndexToPhysical(original, {3, 4, 5}),
                b = scanIndexToPhysical(scan, {3, 4, 5});
    EXPECT_NEAR(b.x - a.x, 10.0, 1e-9);
    EXPECT_NEAR(b.y - a.y, -20.5, 1e-9);
    EXPECT_NEAR(b.z - a.z, 300.0, 1e-9);
    EXPECT_EQ(scanVoxel(scan, 3, 4, 5), scanVoxel(original, 3, 4, 5));
}

TEST(ReformatTest, ResamplingKeepsThePhysicalContent) {
    const Scan original = smallScan();
    const ScanGeometry o = scanGeometry(original);
    struct Case {
        const char* spec;
        int32_t size[3];  // 0: not checked (oblique keeps the size)
    };
    // Extents: 13 * 0.8 = 10.4, 10 * 0.7 = 7, 8 * 1.25 = 10 mm.
    const Case cases[] = {{"slices=5", {14, 11, 3}},
                          {"slices=0.625", {14, 11, 17}},
                          {"spacing=2:0.5:3", {6, 15, 4}},
                          {"oblique=20", {14, 11, 9}},
                          {"flip-z,slices=2.5,oblique=-15", {14, 11, 5}}};
    // The expected sizes equal each extent divided by the new spacing, rounded down, plus one: 10
    // / 5 + 1 = 3 and 10 / 0.625 + 1 = 17 slices; spacing 2:0.5:3 gives 10.4 / 2 = 5.2, so 6, then
    // 7 / 0.5 + 1 = 15 and 10 / 3 = 3.3, so 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Scan scan = original;
        Point landmark{1.5, -2.25, 7.0};
        ASSERT_EQ(phantom::reformat(scan, landmark, steps(c.spec)), "");
        EXPECT_EQ(landmark.x, 1.5);
        EXPECT_EQ(landmark.z, 7.0);
        const ScanGeometry g = scanGeometry(scan);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(g.size[a], c.size[a]);
        int inside = 0;
        for (int k = 0; k < g.size[2]; ++k)
            for (int j = 0; j < g.size[1]; ++j)
                for (int i = 0; i < g.size[0]; ++i) {
                    const Point p = scanIndexToPhysical(scan, {double(i), double(j), double(k)});
                    const ContinuousIndex at = physicalToScanIndex(original, p);
                    const double m = 1e-6;
                    // A centre outside the original's voxel footprint, below -0.5 or at least size
                    // - 0.5 on some axis, is not compared with the content; more than 1e-6 outside
                    // it must hold the fill value -1000, and within that margin of the boundary
                    // either result is accepted.
                    if (at.i < -0.5 || at.j < -0.5 || at.k < -0.5 || at.i >= o.size[0] - 0.5 ||
                        at.j >= o.size[1] - 0.5 || at.k >= o.size[2] - 0.5) {
                        if (at.i < -0.5 - m || at.j < -0.5 - m || at.k < -0.5 - m ||
                            at.i > o.size[0] - 0.5 + m || at.j > o.size[1] - 0.5 + m ||
                            at.k > o.size[2] - 0.5 + m) {
                            ASSERT_EQ(scanVoxel(scan, i, j, k), -1000) << i << "," << j << "," << k;
                        }
                        continue;
                    }
                    // Within the voxel centres the linear content is found again (the stored
                    // values were rounded once, the resampled ones once more).
                    if (at.i < 0 || at.j < 0 || at.k < 0 || at.i > o.size[0] - 1 ||
                        at.j > o.size[1] - 1 || at.k > o.size[2] - 1)
                        continue;
                    ++inside;
                    ASSERT_NEAR(scanVoxel(scan, i, j, k), linearHu(p), 1.0)
                        << i << "," << j << "," << k;
                }
        // Guards against a pass in which every resampled voxel fell outside the checked region.
        EXPECT_GT(inside, 0);
    }
}

TEST(ReformatTest, RefusesACropBeyondTheSlices) {
    Scan scan = smallScan();
    Point landmark;
    // The spec parses, and reformat itself refuses it, because the crop's end of 10 lies past the
    // scan's 9 slices.
    const std::string error = phantom::reformat(scan, landmark, steps("crop-z=4:10"));
    EXPECT_NE(error.find("beyond the scan's 9 slices"), std::string::npos) << error;
}

// The seven changes come back in order: flip-z as axis 2, permute-zxy as order {2, 0, 1}, origin's
// three values per axis, oblique's angle in value[0], crop's end in to.
TEST(GeometrySpecTest, ParsesChangesAndNamesTheFaultyOne) {
    const GeometrySpecResult good = parseGeometrySpec(
        "flip-z,permute-zxy,origin=1:-2:3.5,slices=5,spacing=1:1:2,oblique=-30,"
        "crop-z=0:16");
    ASSERT_TRUE(good.ok()) << good.error;
    ASSERT_EQ(good.steps.size(), 7u);
    EXPECT_EQ(good.steps[0].axis, 2);
    EXPECT_EQ(good.steps[1].order[0], 2);
    EXPECT_EQ(good.steps[1].order[1], 0);
    EXPECT_EQ(good.steps[1].order[2], 1);
    EXPECT_EQ(good.steps[2].value[1], -2.0);
    EXPECT_EQ(good.steps[5].value[0], -30.0);
    EXPECT_EQ(good.steps[6].to, 16);
    // Each rejected spec must give a single-line error that begins with "--geometry".
    for (const char* bad :
         {"", "flip", "flip-w", "flip-x,", "permute-xxy", "permute-xy", "origin=1:2",
          "origin=1:2:nan", "slices=0", "slices=5mm", "slices=", "spacing=1:1:1e9", "oblique=91",
          "crop-z=5:5", "crop-z=-1:3", "crop-z=1", "rotate=5", "flip-x=1"}) {
        SCOPED_TRACE(bad);
        const GeometrySpecResult r = parseGeometrySpec(bad);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error.rfind("--geometry", 0), 0u) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// The coordinates 0.1 + 0.2, a 17-digit decimal, 1e-300 and -123456.78901234567 only read back
// equal if they are written with enough digits to round-trip; -0.0 equals 0 under ==, so only its
// value is checked.
TEST(AnnotationListsTest, TheThreeListsNameTheSamePoints) {
    const std::vector<phantom::AnnotatedScan> scans = {
        {"a.nii.gz", "a.mrk.json", {0.1 + 0.2, -15.765192477935415, 1.875}, "", {}},
        {"b.nii.gz", "b.mrk.json", {-0.0, 1e-300, -123456.78901234567}, "", {}}};
    const phantom::AnnotationLists lists = phantom::annotationLists(scans);
    EXPECT_EQ(lists.markups, "scan,markups\na.nii.gz,a.mrk.json\nb.nii.gz,b.mrk.json\n");
    std::istringstream lps(lists.lps), ras(lists.ras);
    std::string a, b;
    std::getline(lps, a);
    std::getline(ras, b);
    EXPECT_EQ(a, "scan,x,y,z");
    EXPECT_EQ(b, "scan,x,y,z");
    for (const phantom::AnnotatedScan& s : scans) {
        ASSERT_TRUE(std::getline(lps, a) && std::getline(ras, b));
        ASSERT_EQ(a.substr(0, s.scan.size() + 1), s.scan + ",");
        ASSERT_EQ(b.substr(0, s.scan.size() + 1), s.scan + ",");
        // end starts on the comma after the scan name; each strtod skips that comma through end +
        // 1 and leaves end on the next separator.
        char* end = &a[s.scan.size()];
        const char* rend = &b[s.scan.size()];
        const double want[3] = {s.lps.x, s.lps.y, s.lps.z};
        for (int axis = 0; axis < 3; ++axis) {
            const double fromLps = std::strtod(end + 1, &end);
            char* next = nullptr;
            const double fromRas = std::strtod(rend + 1, &next);
            rend = next;
            EXPECT_EQ(fromLps, want[axis]);
            // RAS is LPS with x and y negated and z unchanged.
            EXPECT_EQ(axis < 2 ? -fromRas : fromRas, want[axis]);
        }
        // After three numbers the LPS row must end, so it may carry no further fields.
        EXPECT_EQ(*end, '\0');
    }
}
