// The batch report's reading of result files, the scans of the batch's list it finds missing,
// and the data its page embeds.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/text_file.h"
#include "locator/batch_output.h"
#include "locator/batch_report.h"
#include "locator/locate_result.h"
#include "locator/report_page.h"
#include "locator/scan_marks.h"
#include "support/test_support.h"

namespace {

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
    // A listed result with three landmarks: carina under the limit, apex above it, and hilum
    // failed. Its expected flags show that a failed landmark counts as flagged, and that one
    // flagged landmark flags the whole scan while the scan itself stays ok.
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
    // The limit of 50 is inclusive: a variance of 50.0 is not flagged and 50.5 is. A NaN variance
    // is flagged too. A failed scan reads back as not ok and flagged, with no landmarks, and with
    // its error as the reason.
    const Case cases[] = {
        {resultToJson(goodResult("calm", 30.0)), true, false, {{"carina", false}}, ""},
        {resultToJson(goodResult("edge", 50.0)), true, false, {{"carina", false}}, ""},
        {resultToJson(goodResult("wild", 50.5)), true, true, {{"carina", true}}, ""},
        {resultToJson(goodResult("nan", std::nan(""))), true, true, {{"carina", true}}, ""},
        {resultToJson(failed), false, true, {}, failed.error},
        {several, true, true, {{"carina", false}, {"apex", true}, {"hilum", true}}, ""},
    };
    for (const Case& c : cases) {
        ReportScan scan;
        std::string error;
        // Reading only fails on malformed text; flagging a scan or landmark is never a read error,
        // so every case here must read.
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
    // The scan is read a second time to check that the position and the total seconds of
    // goodResult come through as numbers, not only the flags.
    ReportScan scan;
    std::string error;
    ASSERT_TRUE(
        reportScanFromJson(resultToJson(goodResult("calm", 30.0)), limitOf(50), scan, error));
    EXPECT_EQ(scan.landmarks[0].positionLps[1], -140.25);
    EXPECT_EQ(scan.seconds, 4.5);

    // These inputs must be refused, each with a non-empty error: an empty text, a non-object, an
    // unknown status, an ok result with neither a position nor landmarks, landmarks that are not
    // an array, and a position holding a string.
    for (const char* bad :
         {"", "[]", R"({"scan_id": "x", "status": "maybe"})", R"({"scan_id": "x", "status": "ok"})",
          R"({"scan_id": "x", "status": "ok", "landmarks": 3})",
          R"({"scan_id": "x", "status": "ok", "position_lps_mm": [1, "2", 3],
                                "variance": 1})"}) {
        EXPECT_FALSE(reportScanFromJson(bad, limitOf(50), scan, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(BatchReport, FlagLimitComesFromTheHeldOutScansElseAFixedValueSaidSo) {
    // With no model at all, the default limit is used.
    EXPECT_EQ(varianceLimitOf(nullptr).value, kDefaultVarianceLimit);
    ModelInfo older;
    older.calibration = CalibrationInfo{};
    // A calibration without held-out variances still falls back to the fixed default. It is marked
    // as not from the model, and its basis text says so.
    const VarianceLimit fixed = varianceLimitOf(&older);
    EXPECT_FALSE(fixed.fromModel);
    EXPECT_EQ(fixed.value, kDefaultVarianceLimit);
    EXPECT_NE(fixed.basis.find("fixed variance 100"), std::string::npos) << fixed.basis;

    ModelInfo trained;
    trained.calibration = CalibrationInfo{};
    // With held-out variances {14.0, 37.5, 22.0}, the limit is the highest of them, 37.5, and the
    // basis names the count, 3.
    trained.calibration->heldOutVariance = std::vector<double>{14.0, 37.5, 22.0};
    const VarianceLimit measured = varianceLimitOf(&trained);
    EXPECT_TRUE(measured.fromModel);
    EXPECT_EQ(measured.value, 37.5);
    EXPECT_NE(measured.basis.find("3 held-out scans"), std::string::npos) << measured.basis;

    // Several landmarks: each is flagged by its own held-out scans.
    ModelInfo several;
    // A format-2 model carries a calibration per landmark, so each name gets the highest of its
    // own held-out variances: carina 60.0 and apex 40.0.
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
    // The same variance of 45.0 on both landmarks is under carina's 60 but over apex's 40, so only
    // the second landmark is flagged.
    ASSERT_TRUE(reportScanFromJson(R"({"scan_id": "s", "scan": "s.nii", "status": "ok",
        "landmarks": [{"landmark": "carina", "position_lps_mm": [1, 2, 3], "variance": 45.0},
                      {"landmark": "apex", "position_lps_mm": [1, 2, 3], "variance": 45.0}]})",
                                   limits, scan, error))
        << error;
    EXPECT_FALSE(scan.landmarks[0].flagged);
    EXPECT_TRUE(scan.landmarks[1].flagged);
}

TEST(BatchReport, PageDataCannotCloseItsScriptElement) {
    BatchReport report;
    // Both the output directory and a scan's reason hold text that would close the page's script
    // element if embedded raw.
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

// A scan of the batch's list that left nothing behind (no result, no failure, no mark of a
// run it stopped) is missing, in list order; only a report given the list says so. Writing the
// page leaves every result file as it was.
TEST(BatchReport, ListedScansWithoutAnyResultAreMissing) {
    test_support::TempDir dir;
    const OutputDir out{dir.path.string()};
    dir.write("done.json", resultToJson(goodResult("done", 20.0)));
    LocateResult failed;
    failed.scanId = "bad";
    failed.scan = "scans/bad.nii";
    failed.error = "scans/bad.nii: the file ends early";
    dir.write("bad.failed.json", resultToJson(failed));
    // The mark is made from this process's run identity with its start moved by one, so it reads
    // as the mark of another run that stopped on this scan.
    RunIdentity dead = thisRun();
    dead.start += 1;
    dir.write("stopper.inprogress", markText(dead));
    // Of the five listed scans, only "later" and "never" leave no file of any kind. Each job holds
    // the id, the absolute path, the path as the list wrote it, and a line of 0.
    std::vector<ScanJob> list;
    for (const char* id : {"later", "done", "bad", "stopper", "never"})
        list.push_back(
            {id, "/data/" + std::string(id) + ".nii", "scans/" + std::string(id) + ".nii", 0});

    // Without a list, the report cannot know what is missing, so its JSON has no "missing" key at
    // all.
    const BatchReport unknown = collectBatchReport(out.dir, "", nullptr);
    EXPECT_FALSE(unknown.listKnown);
    EXPECT_EQ(batchReportJson(unknown).find("\"missing\""), std::string::npos);

    // With the list, "later" and "never" are missing, in list order, each shown with the path as
    // the list wrote it rather than the absolute one.
    const BatchReport report = collectBatchReport(out.dir, "", nullptr, &list);
    EXPECT_TRUE(report.listKnown);
    EXPECT_EQ(report.scans.size(), 3u);  // done, bad and the scan that stopped a run
    ASSERT_EQ(report.missing.size(), 2u);
    EXPECT_EQ(report.missing[0].id, "later");
    EXPECT_EQ(report.missing[0].scan, "scans/later.nii");
    EXPECT_EQ(report.missing[1].id, "never");
    EXPECT_NE(batchReportJson(report).find(
                  R"("missing":[{"id":"later","scan":"scans/later.nii"},{"id":"never",)"),
              std::string::npos);

    // Every scan accounted for: the list is known and nothing is missing.
    const std::vector<ScanJob> finished(list.begin() + 1, list.end() - 1);
    // This list drops the first and last jobs, so every listed scan has some file: the key is
    // present and its array is empty.
    EXPECT_NE(batchReportJson(collectBatchReport(out.dir, "", nullptr, &finished))
                  .find(R"("missing":[])"),
              std::string::npos);

    // The result files are read before the page is written so they can be compared byte for byte
    // afterwards.
    std::string done, bad, page, path;
    ASSERT_TRUE(readTextFile(out.resultPath("done"), done));
    ASSERT_TRUE(readTextFile(out.failedPath("bad"), bad));
    ASSERT_EQ(writeBatchReport(out.dir, "", path, &list), "");
    ASSERT_TRUE(readTextFile(path, page));
    EXPECT_NE(page.find(R"({"id":"never","scan":"scans/never.nii"})"), std::string::npos);
    std::string after;
    EXPECT_TRUE(readTextFile(out.resultPath("done"), after) && after == done);
    EXPECT_TRUE(readTextFile(out.failedPath("bad"), after) && after == bad);
    // Writing the report creates no result file for a missing scan.
    EXPECT_FALSE(readTextFile(out.resultPath("never"), after));
}

}  // namespace
