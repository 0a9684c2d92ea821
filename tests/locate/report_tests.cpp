// The batch report's reading of result files and the data its page embeds.
#include <gtest/gtest.h>

#include <cmath>

#include "locator/batch_report.h"
#include "locator/locate_result.h"
#include "locator/report_page.h"

namespace {

// Builds a located result with a fixed position and time, so each case differs only in its id and
// in the variance that decides flagging.
LocateResult goodResult(const std::string& id, double variance) {
    LocateResult r;
    r.scanId = id;
    r.scan = "scans/" + id + ".nii.gz";
    r.ok = true;
    r.landmark = "carina";
    r.positionLps = {12.5, -140.25, 1030.0};
    r.variance = variance;
    r.totalSeconds = 4.5;
    return r;
}

// Sets only the fallback limit, so every landmark in these cases, whatever its name, is judged
// against this one value.
VarianceLimits limitOf(double value) {
    VarianceLimits l;
    l.fallback.value = value;
    return l;
}

TEST(BatchReport, ReadsEveryKindOfResult) {
    LocateResult failed;
    failed.scanId = "broken";
    failed.scan = "broken.nii.gz";
    failed.error = "broken.nii.gz: the gzip stream ends early";
    const std::string several = R"({"scan_id": "two", "scan": "two.nrrd", "status": "ok",
        "landmarks": [
          {"landmark": "carina", "position_lps_mm": [1, 2, 3], "variance": 20.0},
          {"landmark": "apex", "position_lps_mm": [4, 5, 6], "variance": 250.0},
          {"landmark": "hilum", "status": "failed", "error": "no position"}]})";
    struct Case {
        std::string text;
        bool ok, flagged;
        std::vector<std::pair<std::string, bool>> landmarks;  // name, flagged
        std::string reason;
    };
    // With a limit of 50, a variance of 50.0 is not flagged but 50.5 is, so flagging needs a
    // variance strictly above the limit. A NaN variance is flagged. A failed result is flagged,
    // has no landmarks and keeps its error as the reason. In the several-landmark result, the apex
    // at 250 and the failed hilum are flagged, which flags the scan, while the carina at 20 is
    // not.
    const Case cases[] = {
        {resultToJson(goodResult("calm", 30.0)), true, false, {{"carina", false}}, ""},
        {resultToJson(goodResult("edge", 50.0)), true, false, {{"carina", false}}, ""},
        {resultToJson(goodResult("wild", 50.5)), true, true, {{"carina", true}}, ""},
        {resultToJson(goodResult("nan", std::nan(""))), true, true, {{"carina", true}}, ""},
        {resultToJson(failed), false, true, {}, failed.error},
        {several, true, true, {{"carina", false}, {"apex", true}, {"hilum", true}}, ""},
    };
    // Each case is read back against the same limit, and then its scan-level and per-landmark
    // outcomes are compared in order.
    for (const Case& c : cases) {
        ReportScan scan;
        std::string error;
        ASSERT_TRUE(reportScanFromJson(c.text, limitOf(50.0), scan, error)) << error << c.text;
        EXPECT_EQ(scan.ok, c.ok) << c.text;
        EXPECT_EQ(scan.flagged, c.flagged) << c.text;
        EXPECT_EQ(scan.reason, c.reason);
        ASSERT_EQ(scan.landmarks.size(), c.landmarks.size()) << c.text;
        for (size_t i = 0; i < c.landmarks.size(); ++i) {
            EXPECT_EQ(scan.landmarks[i].name, c.landmarks[i].first);
            EXPECT_EQ(scan.landmarks[i].flagged, c.landmarks[i].second) << c.text;
        }
    }
    // A good result round-trips its position and total time unchanged. Here the second coordinate
    // and the seconds are checked.
    ReportScan scan;
    std::string error;
    ASSERT_TRUE(
        reportScanFromJson(resultToJson(goodResult("calm", 30.0)), limitOf(50), scan, error));
    EXPECT_EQ(scan.landmarks[0].positionLps[1], -140.25);
    EXPECT_EQ(scan.seconds, 4.5);

    // Each of these is refused with a message: empty text, a non-object, an unknown status, an ok
    // result with neither a position nor landmarks, a non-array landmarks field, and a position
    // holding a string.
    for (const char* bad :
         {"", "[]", R"({"scan_id": "x", "status": "maybe"})", R"({"scan_id": "x", "status": "ok"})",
          R"({"scan_id": "x", "status": "ok", "landmarks": 3})",
          R"({"scan_id": "x", "status": "ok", "position_lps_mm": [1, "2", 3],
                                "variance": 1})"}) {
        EXPECT_FALSE(reportScanFromJson(bad, limitOf(50), scan, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// Without a model the limit is the default. A model whose calibration holds no held-out variances
// also gets the default, is not marked as from the model, and has a basis naming the fixed value.
TEST(BatchReport, FlagLimitComesFromTheHeldOutScansElseAFixedValueSaidSo) {
    EXPECT_EQ(varianceLimitOf(nullptr).value, kDefaultVarianceLimit);
    ModelInfo older;
    older.calibration = CalibrationInfo{};
    const VarianceLimit fixed = varianceLimitOf(&older);
    EXPECT_FALSE(fixed.fromModel);
    EXPECT_EQ(fixed.value, kDefaultVarianceLimit);
    EXPECT_NE(fixed.basis.find("fixed variance 100"), std::string::npos) << fixed.basis;

    ModelInfo trained;
    trained.calibration = CalibrationInfo{};
    trained.calibration->heldOutVariance = std::vector<double>{14.0, 37.5, 22.0};
    // Held-out variances 14.0, 37.5 and 22.0 are expected to give 37.5, the highest. The basis
    // then counts the three scans.
    const VarianceLimit measured = varianceLimitOf(&trained);
    EXPECT_TRUE(measured.fromModel);
    EXPECT_EQ(measured.value, 37.5);
    EXPECT_NE(measured.basis.find("3 held-out scans"), std::string::npos) << measured.basis;

    // Several landmarks: each is flagged by its own held-out scans.
    ModelInfo several;
    // Per-landmark calibration: carina's held-out scans top out at 60 and apex's at 40, and each
    // landmark gets its own limit.
    several.formatVersion = 2;
    for (const auto& [name, highest] : {std::pair<std::string, double>{"carina", 60.0},
                                        std::pair<std::string, double>{"apex", 40.0}}) {
        LandmarkInfo l;
        l.name = name;
        l.calibration = CalibrationInfo{};
        l.calibration->heldOutVariance = std::vector<double>{10.0, highest};
        several.landmarks.push_back(l);
    }
    const VarianceLimits limits = varianceLimitsOf(&several);
    EXPECT_EQ(limits.of("carina").value, 60.0);
    EXPECT_EQ(limits.of("apex").value, 40.0);
    ReportScan scan;
    std::string error;
    ASSERT_TRUE(reportScanFromJson(R"({"scan_id": "s", "scan": "s.nii", "status": "ok",
        "landmarks": [{"landmark": "carina", "position_lps_mm": [1, 2, 3], "variance": 45.0},
                      {"landmark": "apex", "position_lps_mm": [1, 2, 3], "variance": 45.0}]})",
                                   limits, scan, error))
        << error;
    // Both variances are 45. That is under carina's limit of 60, so not flagged, and over apex's
    // limit of 40, so flagged.
    EXPECT_FALSE(scan.landmarks[0].flagged);
    EXPECT_TRUE(scan.landmarks[1].flagged);
}

TEST(BatchReport, PageDataCannotCloseItsScriptElement) {
    BatchReport report;
    report.outDir = "out</script><script>alert(1)</script>";
    ReportScan s;
    s.id = "a";
    s.reason = "</script>";
    report.scans.push_back(s);
    const std::string html = batchReportHtml(report);
    EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
    const std::string json = batchReportJson(report);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_NE(json.find("\\u003c/script>"), std::string::npos);
    // The title is escaped as HTML.
    EXPECT_NE(html.find("<title>Batch report: out&lt;/script&gt;"), std::string::npos);
}

}  // namespace
