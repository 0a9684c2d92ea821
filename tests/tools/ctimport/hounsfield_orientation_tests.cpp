#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hounsfield.h"
#include "lps_orientation.h"

TEST(ToHounsfield, RoundsToNearestClampsAndMapsNanToAir) {
    struct Case {
        double value;
        int16_t hu;
        int64_t clamped;
        int64_t nan;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.49, 0, 0, 0},
        {0.5, 1, 0, 0},
        {-0.5, -1, 0, 0},
        {-1000.6, -1001, 0, 0},
        {32767.4, 32767, 0, 0},
        {32767.5, 32767, 1, 0},
        {-32768.4, -32768, 0, 0},
        {-32768.5, -32768, 1, 0},
        {inf, 32767, 1, 0},
        {-inf, -32768, 1, 0},
        {std::nan(""), -1024, 0, 1},
    };
    for (const Case& c : cases) {
        HuCounts counts;
        EXPECT_EQ(toHounsfield(c.value, counts), c.hu) << c.value;
        EXPECT_EQ(counts.clamped, c.clamped) << c.value;
        EXPECT_EQ(counts.notANumber, c.nan) << c.value;
    }
}

TEST(CheckedVoxelCount, RejectsProductsBeyondInt32AndNonPositiveSizes) {
    EXPECT_EQ(checkedVoxelCount(512, 512, 8191, "v"), 512 * 512 * 8191);
    EXPECT_EQ(checkedVoxelCount(2147483647, 1, 1, "v"), 2147483647);
    EXPECT_THROW(checkedVoxelCount(512, 512, 8192, "v"), std::exception);
    EXPECT_THROW(checkedVoxelCount(65535, 65535, 1, "v"), std::exception);
    EXPECT_THROW(checkedVoxelCount(0, 5, 5, "v"), std::exception);
    EXPECT_THROW(checkedVoxelCount(5, -1, 5, "v"), std::exception);
}

// Axes of near-45-degree data must still form a permutation, never two file axes on one
// patient axis.
TEST(ChooseLpsAxes, MapsObliqueAxesToADistinctNearestAxisEach) {
    const double s = std::sqrt(0.5);
    // i and j both lean toward L; j leans slightly more toward P, so j must take P.
    // Columns are the file axes i, j, k.
    const double direction[3][3] = {{0.8, s, 0.0}, {0.6, -s - 0.01, 0.0}, {0.0, 0.0, -1.0}};
    const LpsAxisMap map = chooseLpsAxes(direction);
    EXPECT_EQ(map.source[0], 0);
    EXPECT_EQ(map.source[1], 1);
    EXPECT_EQ(map.source[2], 2);
    EXPECT_FALSE(map.flip[0]);
    EXPECT_TRUE(map.flip[1]);
    EXPECT_TRUE(map.flip[2]);
    EXPECT_NEAR(map.obliqueDegrees, 44.6, 0.05);
    EXPECT_EQ(describeFileAxes(map), "L A I");
}
