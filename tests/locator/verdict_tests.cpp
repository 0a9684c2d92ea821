// What a located landmark can be taken for: refused scans too small, positions outside the
// scan, walkers that settled less well than on any held-out scan.
#include <gtest/gtest.h>

#include "locator/verdict.h"

namespace {

ScanGeometry box(int32_t x, int32_t y, int32_t z, double sx, double sy, double sz) {
    ScanGeometry g;
    g.size[0] = x, g.size[1] = y, g.size[2] = z;
    g.spacing[0] = sx, g.spacing[1] = sy, g.spacing[2] = sz;
    return g;
}

TEST(Verdict, ScansTooSmallForTheTreesAreRefusedWithTheExtentInWords) {
    ModelGrid grid;
    grid.spacing[0] = grid.spacing[1] = 0.8;
    grid.spacing[2] = 1.25;
    struct Case {
        ScanGeometry scan;
        std::string fault;  // "" when it may be searched
    };
    ScanGeometry sagittal = box(40, 512, 512, 1.25, 0.8, 0.8);  // 50 mm along z once turned
    const double turn[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            sagittal.direction[r][c] = turn[r][c];
    const Case cases[] = {
        {box(512, 512, 240, 0.8, 0.8, 1.25), ""},
        {box(1, 1, 1, 1.0, 1.0, 1.0),
         "covers 1.0 mm from right to left; the model needs at least 64.0 mm"},
        {box(512, 512, 1, 0.7, 0.7, 2.5),
         "covers 2.5 mm from feet to head; the model needs at least 50.0 mm"},
        {box(512, 512, 20, 0.7, 0.7, 2.5), ""},  // 50 mm: just enough
        {box(512, 90, 200, 0.7, 0.7, 1.0),
         "covers 63.0 mm from front to back; the model needs at least 64.0 mm"},
        {sagittal, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(coverageFault(c.scan, grid), c.fault) << c.scan.size[0] << "x" << c.scan.size[2];
}

TEST(Verdict, OutsideTheScanIsNotFoundAndAnUnsettledWalkerDoubtful) {
    const ScanGeometry scan = box(100, 100, 50, 1, 1, 1);
    VarianceLimit limit;
    limit.value = 55.3;
    limit.fromModel = true;
    struct Case {
        Vec3 index;
        double variance;
        const char* verdict;
    };
    const Case cases[] = {
        {{50, 50, 25}, 20.0, kVerdictFound},
        {{20, 79, 25},
         55.3,
         kVerdictFound},  // over 20 mm inside its edges, the variance on its limit
        {{50, 50, 25}, 55.4, kVerdictDoubtful},
        {{50, 50, 25}, std::nan(""), kVerdictDoubtful},
        {{-149.5, -24.8, -23.2}, 3650.0, kVerdictNotFound},
        {{50, 50, 49.6}, 20.0, kVerdictNotFound},
        {{50, std::nan(""), 25}, 20.0, kVerdictNotFound},
    };
    for (const Case& c : cases) {
        LocateResult r;
        r.voxelIndex = c.index;
        r.variance = c.variance;
        judgeResult(r, scan, limit);
        EXPECT_EQ(r.verdict, c.verdict) << c.index[0] << "," << c.index[2] << " " << c.variance;
        EXPECT_FALSE(r.verdictReason.empty());
    }
    LocateResult outside;
    outside.voxelIndex = {-149.5, -24.8, -23.2};
    judgeResult(outside, scan, limit);
    EXPECT_EQ(outside.verdictReason,
              "the position lies outside the scan (voxel index -149.5, -24.8, -23.2 of 100 x 100 x "
              "50)");
}

TEST(Verdict, ALandmarkAtTheScansEdgeIsNotFound) {
    // 100 x 100 x 50 voxels of 1 x 1 x 2 mm, its k axis turned to run from right to left.
    ScanGeometry scan = box(100, 100, 50, 1, 1, 2);
    const double turn[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            scan.direction[r][c] = turn[r][c];
    VerdictRule rule;
    rule.varianceFound = 20.0, rule.varianceAbsent = 30.0;
    rule.treeDistanceFoundMm = 5.0, rule.treeDistanceAbsentMm = 12.0;
    struct Case {
        Vec3 index;
        const char* verdict;
    };
    const Case cases[] = {
        {{19.5, 79.5, 9.5}, kVerdictFound},  // 20 mm from the ends along each axis
        {{19.4, 50, 25}, kVerdictNotFound},     {{50, 79.6, 25}, kVerdictNotFound},
        {{50, 50, 9.4}, kVerdictNotFound},   // 19.8 mm
        {{50, 50, 40.0}, kVerdictNotFound},  // 19 mm below the far end
        {{-0.5, 99.5, 49.5}, kVerdictNotFound},
    };
    VarianceLimit limit;
    limit.value = 100.0;
    const VerdictRule* rules[] = {&rule, nullptr};
    for (const VerdictRule* r : rules)
        for (const Case& c : cases) {
            LocateResult found;
            found.voxelIndex = c.index;
            found.variance = 10.0;
            judgeResult(found, scan, limit, r);
            EXPECT_EQ(found.verdict, c.verdict)
                << c.index[0] << "," << c.index[1] << "," << c.index[2];
        }
    LocateResult r;
    r.voxelIndex = {50, 50, 40.0};
    judgeResult(r, scan, limit, &rule);
    EXPECT_EQ(r.verdictReason,
              "lies 19.0 mm from the end of the scan (right to left), under 20 mm: the walkers "
              "stopped at its edge, so the landmark is taken to lie beyond it");
    EXPECT_EQ(r.confidence, 0.0);
}

TEST(Verdict, ALearnedRuleDecidesByVarianceAndTreeAgreementInsideTheScan) {
    const ScanGeometry scan = box(100, 100, 50, 1, 1, 1);
    VarianceLimit limit;  // what a model without a rule would judge by: every case found
    limit.value = 1e9;
    VerdictRule rule;
    rule.varianceFound = 20.0, rule.varianceAbsent = 30.0;
    rule.treeDistanceFoundMm = 5.0, rule.treeDistanceAbsentMm = 12.0;
    struct Case {
        double variance, treeDistanceMm;
        const char* verdict;
        double confidence;
    };
    const Case cases[] = {
        {20.0, 5.0, kVerdictFound, 1.0},      // both on their found thresholds
        {20.0, -1.0, kVerdictFound, 1.0},     // one tree walked: variance alone
        {22.5, 1.0, kVerdictDoubtful, 0.75},  // variance between the thresholds
        {25.0, 8.5, kVerdictDoubtful, 0.5},   // both between: the lower
        {10.0, 12.0, kVerdictDoubtful, 0.0},  // trees on their not-found threshold
        {30.5, 1.0, kVerdictNotFound, 0.0},   // variance beyond
        {10.0, 12.5, kVerdictNotFound, 0.0},  // trees disagree beyond
        {std::nan(""), 1.0, kVerdictNotFound, 0.0},
    };
    for (const Case& c : cases) {
        LocateResult r;
        r.voxelIndex = {50, 50, 25};
        r.variance = c.variance;
        r.treeDistanceMm = c.treeDistanceMm;
        judgeResult(r, scan, limit, &rule);
        EXPECT_EQ(r.verdict, c.verdict) << c.variance << " " << c.treeDistanceMm;
        EXPECT_EQ(r.confidence, c.confidence) << c.variance << " " << c.treeDistanceMm;
    }
    // Outside the scan stays not found whatever the rule says; the reason names the thresholds.
    LocateResult r;
    r.voxelIndex = {50, 50, 60};
    r.variance = 5.0;
    judgeResult(r, scan, limit, &rule);
    EXPECT_EQ(r.verdict, kVerdictNotFound);
    EXPECT_EQ(r.confidence, 0.0);
    r.voxelIndex = {50, 50, 25};
    r.variance = 25.0;
    r.treeDistanceMm = 3.0;
    judgeResult(r, scan, limit, &rule);
    EXPECT_EQ(r.verdictReason,
              "variance 25.0 (found up to 20.0, not found above 30.0), the trees' answers 3.0 mm "
              "apart (found up to 5.0, not found above 12.0): the rule learned on the model's "
              "held-out scans");
    // Without a rule: the variance flag, saying that the model has none.
    judgeResult(r, scan, limit, nullptr);
    EXPECT_EQ(r.verdict, kVerdictFound);
    EXPECT_NE(r.verdictReason.find("the model holds no verdict rule"), std::string::npos);
    EXPECT_LT(r.confidence, 0.0);
}

TEST(Verdict, TheRuleOfALandmarkIsFoundByName) {
    ModelInfo model;
    LandmarkInfo a, b;
    a.name = "a", b.name = "b";
    b.calibration = CalibrationInfo();
    b.calibration->verdictRule = VerdictRule();
    b.calibration->verdictRule->varianceFound = 7.0;
    model.landmarks = {a, b};
    EXPECT_EQ(verdictRuleOf(model, "a"), nullptr);
    ASSERT_NE(verdictRuleOf(model, "b"), nullptr);
    EXPECT_EQ(verdictRuleOf(model, "b")->varianceFound, 7.0);
    EXPECT_EQ(verdictRuleOf(model, "c"), nullptr);
}

}  // namespace

namespace {

LocateResult foundAt(const std::string& name, const Vec3& lps) {
    LocateResult r;
    r.ok = true;
    r.landmark = name;
    r.positionLps = lps;
    r.verdict = kVerdictFound;
    r.verdictReason = "variance within its limit";
    return r;
}

LandmarkRelation relation(const std::string& from, const std::string& to, const Vec3& mean) {
    LandmarkRelation r;
    r.from = from;
    r.to = to;
    r.meanMm = mean;
    r.sdMm = {1.0, 1.0, 1.0};
    r.n = 10;
    return r;
}

TEST(Verdict, ALandmarkTheOthersDisagreeWithIsDoubtful) {
    // Three landmarks that usually lie (0, 0, 0), (0, 40, 0) and (0, 40, 20) apart.
    const std::vector<LandmarkRelation> relations = {relation("a", "b", {0, 40, 0}),
                                                     relation("a", "c", {0, 40, 20}),
                                                     relation("b", "c", {0, 0, 20})};
    struct Case {
        Vec3 c;                   // where c was found (a at 0, b at (0, 40, 0))
        const char* verdicts[3];  // a, b, c
    };
    const Case cases[] = {
        {{1, 41, 21}, {kVerdictFound, kVerdictFound, kVerdictFound}},
        // A neighbouring vertebra 25 mm lower: c alone is doubtful (one of a's two pairs only).
        {{0, 40, -5}, {kVerdictFound, kVerdictFound, kVerdictDoubtful}},
        {{0, 40, 29}, {kVerdictFound, kVerdictFound, kVerdictFound}},  // within 10 mm
    };
    for (const Case& c : cases) {
        std::vector<LocateResult> entries = {foundAt("a", {0, 0, 0}), foundAt("b", {0, 40, 0}),
                                             foundAt("c", c.c)};
        judgeRelations(entries, relations);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(entries[i].verdict, c.verdicts[i]) << c.c[2] << " landmark " << i;
    }
    std::vector<LocateResult> entries = {foundAt("a", {0, 0, 0}), foundAt("b", {0, 40, 0}),
                                         foundAt("c", {0, 40, -5})};
    judgeRelations(entries, relations);
    EXPECT_EQ(entries[2].verdictReason,
              "lies 25.0 mm from where a puts it (25.0 standard deviations of the training scans), "
              "25.0 mm from where b puts it (25.0 standard deviations of the training scans)");
    // Where the training scans spread widely, the same 25 mm says nothing.
    std::vector<LandmarkRelation> loose = relations;
    for (LandmarkRelation& r : loose)
        r.sdMm = {8.0, 8.0, 8.0};
    entries = {foundAt("a", {0, 0, 0}), foundAt("b", {0, 40, 0}), foundAt("c", {0, 40, -5})};
    judgeRelations(entries, loose);
    EXPECT_EQ(entries[2].verdict, kVerdictFound);

    // A landmark not found says nothing of the others; without relations nothing changes.
    entries = {foundAt("a", {0, 0, 0}), foundAt("b", {0, 90, 0}), foundAt("c", {0, 40, 20})};
    entries[2].verdict = kVerdictNotFound;
    judgeRelations(entries, relations);
    EXPECT_EQ(entries[0].verdict, kVerdictDoubtful);  // a and b disagree, each alone
    EXPECT_EQ(entries[1].verdict, kVerdictDoubtful);
    entries = {foundAt("a", {0, 0, 0}), foundAt("b", {0, 90, 0})};
    judgeRelations(entries, {});
    EXPECT_EQ(entries[0].verdict, kVerdictFound);
}

TEST(Verdict, ALandmarkWhoseNeighboursAreMissingInsideTheScanIsDoubtful) {
    // c usually lies 20 mm above a and b. The scan begins at z = -30.
    const std::vector<LandmarkRelation> relations = {relation("a", "b", {0, 40, 0}),
                                                     relation("a", "c", {0, 40, 20}),
                                                     relation("b", "c", {0, 0, 20})};
    const auto inside = [](const Vec3& p) { return p[2] >= -30.0; };
    auto notFoundAt = [](const std::string& name) {
        LocateResult r = foundAt(name, {0, 0, 0});
        r.verdict = kVerdictNotFound;
        return r;
    };
    struct Case {
        double cz;            // where c was found, a and b not found
        const char* verdict;  // c's
    };
    // At z 0 it places a and b at -20, inside the scan, where neither was found; at -5, at -25,
    // inside; at -15, at -35, below the scan's start, where nothing is expected of them.
    for (const Case& k :
         {Case{0.0, kVerdictDoubtful}, Case{-5.0, kVerdictDoubtful}, Case{-15.0, kVerdictFound}}) {
        std::vector<LocateResult> entries = {notFoundAt("a"), notFoundAt("b"),
                                             foundAt("c", {0, 40, k.cz})};
        judgeRelations(entries, relations, inside);
        EXPECT_EQ(entries[2].verdict, k.verdict) << k.cz;
    }
    std::vector<LocateResult> entries = {notFoundAt("a"), notFoundAt("b"),
                                         foundAt("c", {0, 40, 0})};
    judgeRelations(entries, relations, inside);
    EXPECT_EQ(entries[2].verdictReason,
              "a and b not found where the training scans place it from here, inside the scan; "
              "variance within its limit");
    // One related landmark found is enough (a found where c puts it), and without a way to
    // tell the scan's extent nothing changes.
    entries = {foundAt("a", {0, 0, -20}), notFoundAt("b"), foundAt("c", {0, 40, 0})};
    judgeRelations(entries, relations, inside);
    EXPECT_EQ(entries[2].verdict, kVerdictFound);
    entries = {notFoundAt("a"), notFoundAt("b"), foundAt("c", {0, 40, 0})};
    judgeRelations(entries, relations);
    EXPECT_EQ(entries[2].verdict, kVerdictFound);
}

}  // namespace
