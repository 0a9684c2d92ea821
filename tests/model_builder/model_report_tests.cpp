// The model report page: its plots hold every held-out scan, the calibration
// says whether it was applied, failures and missing views are said.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "model_builder/model_report.h"
#include "support/test_support.h"

namespace {

// Counts occurrences of what in text, stepping one character past each hit so that overlapping
// occurrences count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Four held-out scans: held0 to held2 are located, with x errors of 0, 1 and 2 mm, and held3
// fails. worstErrorMm 2.87 is held2's Euclidean error, sqrt(4 + 0.25 + 4). Only the first axis's
// calibration follows applied.
ModelReport sampleReport(bool applied) {
    ModelReport r;
    r.modelDir = "models/carina";
    r.info.landmark = "carina";
    r.info.training.scans.assign(40, "scan.nii.gz");
    r.trainingSeconds = 312;
    ModelReportLandmark l;
    l.name = "carina";
    for (int i = 0; i < 4; ++i) {
        ScanEvaluation e;
        e.id = "held" + std::to_string(i);
        e.ok = i != 3;
        if (e.ok) {
            e.errorMm = {1.0 * i, -0.5, 2.0};
            e.variance = 10 + i;
        } else {
            e.error = "held3.nii.gz: cannot be read";
        }
        l.heldOut.push_back(e);
    }
    l.calibration.n = 3;
    l.calibration.applied = {applied, false, false};
    l.calibration.mean = {3.0, -0.5, 2.0};
    l.calibration.correction = {applied ? -3.0 : 0.0, 0, 0};
    l.worstId = "held2";
    l.worstErrorMm = 2.87;
    l.worstViewsJpeg = std::string("\xff\xd8\xff\xe0", 4);
    r.landmarks.push_back(l);
    return r;
}

TEST(ModelReport, PlotsEveryLocatedHeldOutScanAndSaysWhatWasApplied) {
    for (bool applied : {false, true}) {
        const std::string html = modelReportHtml(sampleReport(applied));
        // x, y, z, Euclidean and variance: a dot per located scan each.
        EXPECT_EQ(count(html, "<circle class=\"dot\""), 5u * 3u);
        // held2's x error of 2.0 appears in its dot's tooltip with two decimals.
        EXPECT_NE(html.find("<title>held2: 2.00 mm</title>"), std::string::npos);
        EXPECT_NE(html.find("not located: held3: held3.nii.gz: cannot be read"), std::string::npos);
        EXPECT_NE(html.find(applied ? "Calibration: <span class=\"applied\">applied"
                                    : "Calibration: not applied"),
                  std::string::npos);
        // The correction line appears exactly when applied, since only then is the correction -3.
        EXPECT_EQ(html.find("corrected by -3.00 mm") != std::string::npos, applied);
        EXPECT_NE(html.find("312 s"), std::string::npos);
        // The four image bytes, base64-encoded and embedded as a data URI.
        EXPECT_NE(html.find("src=\"data:image/jpeg;base64,/9j/4A==\""), std::string::npos);
    }
    ModelReport none = sampleReport(false);
    none.landmarks[0].worstViewsJpeg.clear();
    // -1 training seconds must be shown as not measured.
    none.trainingSeconds = -1;
    const std::string html = modelReportHtml(none);
    EXPECT_NE(html.find("its views could not be drawn"), std::string::npos);
    EXPECT_NE(html.find("not measured"), std::string::npos);
}

VerdictRule sampleRule() {
    VerdictRule rule;
    // Comma expressions: each line sets two fields.
    rule.varianceFound = 22.4, rule.varianceAbsent = 28.0;
    rule.treeDistanceFoundMm = 5.0, rule.treeDistanceAbsentMm = 6.25;
    rule.positives = 10, rule.positivesFound = 10;
    rule.negatives = 35, rule.negativesNotFound = 31, rule.negativesFound = 3;
    return rule;
}

TEST(ModelReport, ShowsTheVerdictRuleWithItsRatesOrSaysThereIsNone) {
    const std::string rule =
        "found at variance ≤ 22.4 and trees ≤ 5.0 mm apart; not found above 28.0 or 6.2 mm";
    const std::string rates =
        "10 of 10 held-out scans found (0 not found); 31 of 35 slabs "
        "without the landmark not found (3 found)";
    ModelReport report = sampleReport(false);
    // With no verdict rule in info.landmarks, the rule text is absent and the page explains the
    // variance-only fallback instead.
    EXPECT_EQ(modelReportHtml(report).find(rule), std::string::npos);
    EXPECT_NE(modelReportHtml(report).find("locate flags a result whose variance lies above"),
              std::string::npos);
    // calibration is engaged with an empty CalibrationInfo so that the next line can write through
    // it.
    LandmarkInfo carina{"carina", "", std::nullopt, CalibrationInfo{}, std::nullopt, std::nullopt};
    carina.calibration->verdictRule = sampleRule();
    report.info.landmarks = {carina};
    const std::string html = modelReportHtml(report);
    EXPECT_NE(html.find(rule), std::string::npos);
    EXPECT_NE(html.find(rates), std::string::npos);

    ModelInfo info;
    info.formatVersion = 2;
    LandmarkInfo arch{"arch", "arch", std::nullopt, CalibrationInfo{}, std::nullopt, std::nullopt};
    info.landmarks = {carina, arch};
    // arch has a calibration but no verdict rule, so its row says none, while carina's row shows
    // the rule and its rates.
    const std::string several = severalLandmarksReportHtml(info, "models/chest", -1.0);
    EXPECT_NE(several.find(rule), std::string::npos);
    EXPECT_NE(several.find(rates), std::string::npos);
    EXPECT_NE(several.find("none: results are flagged by variance alone"), std::string::npos);
}

TEST(ModelReport, SeveralLandmarksPageLinksEachLandmarkPageThatExists) {
    // carina was trained as a model of its own and has its page; t5 was not.
    test_support::TempDir dir;
    // Only carina's page exists on disk, so only carina may be linked.
    std::filesystem::create_directories(dir.path / "carina");
    dir.write("carina/report.html", "<html></html>");
    ModelInfo info;
    info.formatVersion = 2;
    info.training.scans.assign(40, "scan.nii.gz");
    LandmarkInfo carina{"carina",          "carina",     std::nullopt,
                        CalibrationInfo{}, std::nullopt, std::nullopt};
    carina.calibration->applied = true;
    // Held-out errors before and after calibration, printed with two decimals as 2.40 mm and 1.90
    // mm.
    carina.calibration->heldOutBeforeMm = 2.4;
    carina.calibration->heldOutAfterMm = 1.9;
    info.landmarks = {carina, LandmarkInfo{"t5<vertebra>", "t5", std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt}};
    const std::string html = severalLandmarksReportHtml(info, dir.path.string(), -1.0);
    // The name t5<vertebra> must come out escaped everywhere, in the title and in the table, and
    // never raw.
    EXPECT_NE(html.find("<title>Model report: carina, t5&lt;vertebra&gt;</title>"),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"carina/report.html\">carina</a></td><td>2.40 mm</td><td>1.90 "
                        "mm</td><td><span class=\"applied\">applied"),
              std::string::npos);
    EXPECT_EQ(html.find("t5/report.html"), std::string::npos);
    EXPECT_NE(html.find("<td>t5&lt;vertebra&gt;</td>"), std::string::npos);
    // t5 has no calibration, so all three of its cells read not measured.
    EXPECT_NE(html.find("<td>not measured</td><td>not measured</td><td>not measured</td>"),
              std::string::npos);
    EXPECT_EQ(html.find("<vertebra>"), std::string::npos);
}

TEST(ModelReport, Base64MatchesTheStandardAlphabetAndPadding) {
    // One leftover byte pads with ==, two with =. The last input is built with an explicit length
    // so its NUL byte is kept, which tests high bytes and a zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64(in), out) << in;
}

TEST(ModelReport, StripPlotEscapesLabelsAndSkipsNonFiniteValues) {
    // The NaN value is dropped, leaving two dots, and the label <a> may appear only escaped.
    const std::string svg =
        stripPlotSvg({{"x", {1.0, std::nan(""), -2.0}, {"<a>", "b", "c"}}}, "mm");
    EXPECT_EQ(count(svg, "<circle"), 2u);
    EXPECT_NE(svg.find("&lt;a&gt;: 1.00 mm"), std::string::npos);
    EXPECT_EQ(svg.find("<a>"), std::string::npos);
}

}  // namespace
