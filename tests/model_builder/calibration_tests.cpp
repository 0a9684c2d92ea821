// The calibration's statistics and its rule for applying a correction.
#include <gtest/gtest.h>

#include "model_builder/calibration.h"

namespace {

TEST(Calibration, FindsAConstantOffsetAndAppliesItOnlyWhereSignificant) {
    // x: a clear offset of -2.6 mm with small noise; y: noise around 0; z: +0.9 with noise.
    const double noise[10] = {0.3, -0.2, 0.1, -0.4, 0.2, 0.0, -0.1, 0.4, -0.3, 0.0};
    std::vector<Offset> offsets;
    for (int i = 0; i < 10; ++i)
        offsets.push_back({-2.6 + noise[i], noise[9 - i] * 3, 0.9 + noise[(i + 3) % 10]});
    const CalibrationStats c = computeCalibration(offsets);
    EXPECT_EQ(c.n, 10);
    EXPECT_NEAR(c.mean[0], -2.6, 1e-12);
    EXPECT_NEAR(c.mean[2], 0.9, 1e-12);
    EXPECT_TRUE(c.applied[0]);
    EXPECT_FALSE(c.applied[1]);  // mean 0 is within noise
    EXPECT_TRUE(c.applied[2]);
    EXPECT_NEAR(c.correction[0], 2.6, 1e-12);
    EXPECT_EQ(c.correction[1], 0.0);
    EXPECT_LT(c.medianErrorAfterMm, c.medianErrorBeforeMm / 2);
    EXPECT_TRUE(c.note.empty());
}

TEST(Calibration, TooFewScansOrNoiseOnlyMeasureButDoNotApply) {
    const CalibrationStats few = computeCalibration({{5, 5, 5}, {5.1, 4.9, 5}, {4.9, 5.1, 5}});
    EXPECT_NEAR(few.mean[0], 5.0, 1e-12);
    EXPECT_FALSE(few.applied[0] || few.applied[1] || few.applied[2]);
    EXPECT_NE(few.note.find("fewer than 5"), std::string::npos);
    EXPECT_EQ(few.medianErrorAfterMm, few.medianErrorBeforeMm);

    const CalibrationStats noise =
        computeCalibration({{1, -1, 2}, {-1, 1, -2}, {2, -2, 1}, {-2, 2, -1}, {0.5, 0, 0}});
    EXPECT_FALSE(noise.applied[0] || noise.applied[1] || noise.applied[2]);
    EXPECT_NE(noise.note.find("standard error"), std::string::npos);

    const CalibrationStats none = computeCalibration({});
    EXPECT_EQ(none.n, 0);
    EXPECT_FALSE(none.note.empty());
}

TEST(Calibration, ErrorAfterIsLeaveOneOut) {
    // Two identical offsets and three others: leave-one-out corrects each by the
    // others' mean, never by a mean that includes itself.
    const std::vector<Offset> d = {{3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3.5, 0, 0}};
    const CalibrationStats c = computeCalibration(d);
    ASSERT_TRUE(c.applied[0]);
    // The last scan's others average 3: its error after is 0.5, not 0.4.
    EXPECT_NEAR(c.meanErrorAfterMm, (4 * 0.125 + 0.5) / 5, 1e-12);
    EXPECT_EQ(median({3, 1, 2}), 2);
    EXPECT_EQ(median({4, 1, 2, 3}), 2.5);
}

}  // namespace
