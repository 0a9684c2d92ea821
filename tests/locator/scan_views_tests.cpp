// The views mark every landmark where it was reported, whichever canvas each was found on.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "locator/scan_views.h"
#include "support/test_support.h"

namespace {

// A landmark found at grid voxel `at` of a 64 x 64 x 40 window of a canvas moved across by
// `shift` voxels, whose walkers settled at lps.
LocateResult found(const std::string& name, std::array<int32_t, 3> at, std::array<int32_t, 2> shift,
                   const Vec3& lps) {
    LocateResult r;
    r.scanId = "s";
    r.ok = true;
    r.landmark = name;
    r.gridSpacing = {0.8, 0.8, 1.25};
    r.gridPosition = at;
    r.gridMean = {double(at[0]), double(at[1]), double(at[2])};
    r.canvasShift = shift;
    r.rawPositionLps = lps;
    r.positionLps = lps;
    r.windowSlices = 40;
    return r;
}

ViewPlanes uniformPlanes(const std::array<int32_t, 3>& at) {
    const int32_t dims[3] = {64, 64, 40};
    const std::vector<int16_t> window(64 * 64 * 40, -1000);
    return cutViewPlanes(window, dims, at.data());
}

bool yellow(const cv::Vec3b& bgr) {
    return bgr[0] < 80 && bgr[1] > 200 && bgr[2] > 200;
}
bool red(const cv::Vec3b& bgr) {
    return bgr[0] < 80 && bgr[1] < 80 && bgr[2] > 200;
}

TEST(ScanViews, MarksSitOnEachLandmarksPointWhateverItsCanvas) {
    // "b" was found on a canvas moved 20 voxels back (y); in LPS it lies 10 voxels behind "a".
    // On b's own canvas its voxel y is 30 + 10 - 20 = 20, which is where a ring drawn in b's
    // canvas coordinates would wrongly appear in a's views.
    LocateOutcome outcome;
    outcome.results.listed = true;
    const Vec3 aLps{10.0, -20.0, 30.0};
    const Vec3 bLps{aLps[0], aLps[1] + 10 * 0.8, aLps[2]};
    outcome.results.entries = {found("a", {32, 30, 20}, {0, 0}, aLps),
                               found("b", {32, 20, 20}, {0, 20}, bLps)};
    outcome.views = {uniformPlanes({32, 30, 20}), uniformPlanes({32, 20, 20})};

    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(pointInWindowOf(outcome.results.entries[0], bLps)[a],
                         (std::array<double, 3>{32, 40, 20})[a]);
        EXPECT_DOUBLE_EQ(pointInWindowOf(outcome.results.entries[1], aLps)[a],
                         (std::array<double, 3>{32, 10, 20})[a]);
    }

    test_support::TempDir dir;
    const OutputDir out{dir.path.string()};
    std::string error;
    ASSERT_TRUE(writeScanViews(out, "s", outcome, error)) << error;
    // Axial views: x across, y down, one pixel a voxel; the ring has a radius of 6 pixels.
    const cv::Mat aAxial = cv::imread(out.viewPath("s_a", "axial"), cv::IMREAD_COLOR);
    const cv::Mat bAxial = cv::imread(out.viewPath("s_b", "axial"), cv::IMREAD_COLOR);
    ASSERT_FALSE(aAxial.empty());
    ASSERT_FALSE(bAxial.empty());
    EXPECT_TRUE(red(aAxial.at<cv::Vec3b>(30, 32)));
    EXPECT_TRUE(yellow(aAxial.at<cv::Vec3b>(40, 32 + 6)));   // b, 10 voxels behind a
    EXPECT_FALSE(yellow(aAxial.at<cv::Vec3b>(20, 32 + 6)));  // not at b's canvas voxel
    EXPECT_TRUE(red(bAxial.at<cv::Vec3b>(20, 32)));
    EXPECT_TRUE(yellow(bAxial.at<cv::Vec3b>(10, 32 + 6)));  // a, 10 voxels before b
}

TEST(ScanViews, TheDiscSitsOnTheCalibratedPoint) {
    // Calibration moves the reported point 4 mm (5 voxels) along x from where the walkers settled.
    LocateOutcome outcome;
    LocateResult r = found("a", {32, 30, 20}, {0, 0}, {0, 0, 0});
    r.positionLps = {4.0, 0, 0};
    r.calibrationApplied = true;
    outcome.results.entries = {r};
    outcome.views = {uniformPlanes({32, 30, 20})};
    test_support::TempDir dir;
    const OutputDir out{dir.path.string()};
    std::string error;
    ASSERT_TRUE(writeScanViews(out, "s", outcome, error)) << error;
    const cv::Mat axial = cv::imread(out.viewPath("s", "axial"), cv::IMREAD_COLOR);
    ASSERT_FALSE(axial.empty());
    EXPECT_TRUE(red(axial.at<cv::Vec3b>(30, 37)));
    EXPECT_FALSE(red(axial.at<cv::Vec3b>(30, 32)));
}

}  // namespace
