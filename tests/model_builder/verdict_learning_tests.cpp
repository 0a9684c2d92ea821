// The verdict rule learned at calibration: its thresholds and counts from positives and
// negatives, and the slabs of a scan cut so that its landmarks lie outside them.
#include <gtest/gtest.h>

#include <cmath>

#include "model_builder/verdict_learning.h"

namespace {

std::vector<VerdictFeatures> features(const std::vector<double>& variance,
                                      const std::vector<double>& trees) {
    std::vector<VerdictFeatures> out;
    for (size_t i = 0; i < variance.size(); ++i)
        out.push_back({variance[i], trees[i]});
    return out;
}

TEST(VerdictLearning, ThresholdsKeepEveryPositiveFoundAndRejectNegativesBeyondThem) {
    struct Case {
        std::vector<double> posVariance, posTrees, negVariance, negTrees;
        double varianceFound, varianceAbsent, treesFound, treesAbsent;
        int64_t negativesNotFound, negativesFound;
    };
    const Case cases[] = {
        // Negatives well beyond: absent halfway to the nearest one above the positives.
        {{10, 12, 15}, {1, 2, 3}, {14, 40, 100}, {2, 4, 30}, 15, 27.5, 5, 17.5, 2, 1},
        // Negatives just beyond the positives: the doubtful band keeps a quarter of found for
        // the variance, as much as found again for the trees.
        {{10, 20}, {6, 8}, {21, 60}, {9, 1}, 20, 25, 8, 16, 1, 0},
        // No negative beyond: absent at twice found; one tree only (-1) weighs variance alone.
        {{10, 20}, {-1, -1}, {5}, {-1}, 20, 40, 5, 10, 0, 1},
    };
    for (const Case& c : cases) {
        const VerdictRule r = learnVerdictRule(features(c.posVariance, c.posTrees),
                                               features(c.negVariance, c.negTrees));
        EXPECT_EQ(r.varianceFound, c.varianceFound);
        EXPECT_EQ(r.varianceAbsent, c.varianceAbsent);
        EXPECT_EQ(r.treeDistanceFoundMm, c.treesFound);
        EXPECT_EQ(r.treeDistanceAbsentMm, c.treesAbsent);
        EXPECT_EQ(r.positives, int64_t(c.posVariance.size()));
        EXPECT_EQ(r.positivesFound, r.positives);
        EXPECT_EQ(r.negatives, int64_t(c.negVariance.size()));
        EXPECT_EQ(r.negativesNotFound, c.negativesNotFound) << c.varianceAbsent;
        EXPECT_EQ(r.negativesFound, c.negativesFound) << c.varianceAbsent;
    }
    // A variance that is not a number neither sets a threshold nor counts as found.
    const VerdictRule r = learnVerdictRule(features({10, std::nan("")}, {1, 1}), {});
    EXPECT_EQ(r.varianceFound, 10);
    EXPECT_EQ(r.positivesFound, 1);
    EXPECT_EQ(r.positivesNotFound, 1);
}

// A scan whose voxel (i, j, k) holds i + 10 j + 100 k.
Scan numbered(const ScanGeometry& g) {
    std::vector<int16_t> v;
    for (int k = 0; k < g.size[2]; ++k)
        for (int j = 0; j < g.size[1]; ++j)
            for (int i = 0; i < g.size[0]; ++i)
                v.push_back(int16_t(i + 10 * j + 100 * k));
    return makeScan(v, g).scan;
}

TEST(VerdictLearning, SlabsKeepTheirVoxelsWhereTheyWere) {
    struct Case {
        const char* name;
        double direction[3][3];
        double origin[3];
        double cut;
        bool below;
        int32_t slices;  // along the feet-head axis
    };
    const Case cases[] = {
        {"axial, below", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, -5}, 5.0, true, 6},
        {"axial, above", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, -5}, 5.0, false, 5},
        {"head first", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0, 5}, 0.0, true, 7},
        {"i runs feet to head", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 0, 0}, 3.0, false, 3},
    };
    for (const Case& c : cases) {
        ScanGeometry g;
        g.size[0] = 4, g.size[1] = 3, g.size[2] = 10;
        g.spacing[0] = 1.0, g.spacing[1] = 1.0, g.spacing[2] = 2.0;
        if (c.direction[2][0] != 0)
            g.size[0] = 5, g.size[2] = 4, g.spacing[0] = 2.0, g.spacing[2] = 1;
        for (int r = 0; r < 3; ++r) {
            g.origin[r] = c.origin[r];
            for (int k = 0; k < 3; ++k)
                g.direction[r][k] = c.direction[r][k];
        }
        const Scan scan = numbered(g);
        const Scan slab = cutAlongFeetHead(scan, c.cut, c.below);
        ASSERT_TRUE(slab.image) << c.name;
        const ScanGeometry s = scanGeometry(slab);
        const int axis = c.direction[2][0] != 0 ? 0 : 2;
        EXPECT_EQ(s.size[axis], c.slices) << c.name;
        for (int k = 0; k < s.size[2]; ++k)
            for (int j = 0; j < s.size[1]; ++j)
                for (int i = 0; i < s.size[0]; ++i) {
                    const Point p = scanIndexToPhysical(slab, {double(i), double(j), double(k)});
                    EXPECT_TRUE(c.below ? p.z <= c.cut : p.z >= c.cut) << c.name;
                    const ContinuousIndex at = physicalToScanIndex(scan, p);
                    EXPECT_EQ(scanVoxel(slab, i, j, k),
                              scanVoxel(scan, int32_t(std::lround(at.i)),
                                        int32_t(std::lround(at.j)), int32_t(std::lround(at.k))))
                        << c.name;
                }
    }
    ScanGeometry g;
    g.size[0] = g.size[1] = g.size[2] = 4;
    EXPECT_FALSE(cutAlongFeetHead(numbered(g), -1.0, true).image);  // nothing below
}

TEST(VerdictLearning, OnlySlabsLargeEnoughToSearchAreNegatives) {
    ModelGrid grid;
    grid.spacing[0] = grid.spacing[1] = 0.8;
    grid.spacing[2] = 1.25;  // the coverage check needs 50 mm feet to head
    ScanGeometry g;
    g.size[0] = g.size[1] = 100;
    g.size[2] = 200;  // 0 .. 199 mm, landmarks at 90 and 100
    const Scan scan = makeScan(std::vector<int16_t>(100 * 100 * 200, 0), g).scan;
    std::vector<std::string> names;
    for (const Slab& s : slabsWithout(scan, {100.0, 90.0}, grid))
        names.push_back(s.name);
    // below 80 mm would keep 0 .. 10, above 80 mm 180 .. 199: too thin.
    EXPECT_EQ(names, (std::vector<std::string>{"below 30 mm", "above 30 mm"}));
    EXPECT_TRUE(slabsWithout(scan, {}, grid).empty());
}

}  // namespace
