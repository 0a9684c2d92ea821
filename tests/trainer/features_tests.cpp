/*
 * Checks two functions. evaluateFeatures, for each sample, divides the difference of two probe
 * voxels by the centre voxel in single precision. probesInsideImages tells whether the probes of
 * all samples stay inside their own images.
 */
#include <gtest/gtest.h>

#include "tests/trainer/trainer_fixture.h"
#include "trainer/features.h"

using namespace trainer_test;

namespace {

class Features : public testing::Test {
  protected:
    void SetUp() override { makeSmallSet(ts, 2, 4); }
    void setVoxel(int image, int x, int y, int z, int value) {
        ts.voxels[ts.voxelIndex(image, x, y, z)] = static_cast<uint8_t>(value);
    }
    TrainingSet ts;
};

}  // namespace

TEST_F(Features, QuotientIsFormedInSinglePrecisionWithZeroCentreAsOneTenth) {
    // Sample at (50, 60, 30) of image 1, first probe at +(3, -2, 1), second at +(-4, 5, -6).
    const struct {
        // A centre of 0 counts as 0.1, so 10 - 0 gives 100. A centre of 100 gives -7 / 100 rounded
        // to float, which is -0.07000000029802322 once widened.
        int centre, a, b;
        double feature;
    } cases[] = {
        {0, 10, 0, 100.0},
        {0, 0, 255, -2550.0},
        {1, 255, 0, 255.0},
        {100, 3, 10, -0.07000000029802322},
        {3, 1, 0, 0.3333333432674408},
        {7, 9, 9, 0.0},
    };
    addSample(ts, 1, 50, 60, 30);
    for (const auto& c : cases) {
        setVoxel(1, 50, 60, 30, c.centre);
        // The two probe voxels are (50 + 3, 60 - 2, 30 + 1) and (50 - 4, 60 + 5, 30 - 6).
        setVoxel(1, 53, 58, 31, c.a);
        setVoxel(1, 46, 65, 24, c.b);
        evaluateFeatures(ts, 3, -4, -2, 5, 1, -6);
        EXPECT_EQ(ts.F[0], c.feature) << c.centre << " " << c.a << " " << c.b;
        // Zero offsets read the same voxel twice: 0 whatever the centre.
        evaluateFeatures(ts, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(ts.F[0], 0.0);
    }
}

TEST_F(Features, EachSampleReadsItsOwnImageWithItsScaledOffsets) {
    addSample(ts, 0, 40, 40, 20);
    addSample(ts, 1, 40, 40, 20);
    setVoxel(0, 40, 40, 20, 2);
    setVoxel(1, 40, 40, 20, 4);
    setVoxel(0, 45, 40, 20, 10);  // image 0: probe +5 in x
    setVoxel(1, 42, 40, 20, 10);  // image 1 at half x spacing: 5 * 0.5 + 40 = 42.5 -> 42
    ts.SpacingScale.x[1] = 0.5;
    evaluateFeatures(ts, 5, 0, 0, 0, 0, 0);  // second probe on the sample itself
    // Image 0 gives (10 - 2) / 2 = 4. Image 1 gives (10 - 4) / 4 = 1.5, read at the scaled x of
    // 42.
    EXPECT_EQ(ts.F[0], 4.0);
    EXPECT_EQ(ts.F[1], 1.5);

    // An empty Q leaves F as it was.
    ts.nQ = 0;
    ts.F[0] = 42.0;
    evaluateFeatures(ts, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(ts.F[0], 42.0);
}

TEST_F(Features, ProbesOutsideTheImageAreDetected) {
    addSample(ts, 0, 30, 30, 15);
    // With samples at (30, 30, 15) and (129, 129, 64), offsets of ±30 in x and y and ±15 in z just
    // reach the image corners.
    addSample(ts, 1, 129, 129, 64);
    // Offsets at the int limits must still come out as outside.
    const struct {
        ProbePair pair;
        bool inside;
    } cases[] = {
        {{-29, -29, -14, 30, 30, 15, 0.f}, true},
        {{-30, -30, -15, 30, 30, 15, 0.f}, true},  // (0, 0, 0) and (159, 159, 79)
        {{-31, 0, 0, 0, 0, 0, 0.f}, false},
        {{0, 0, 0, 0, 31, 0, 0.f}, false},
        {{0, 0, 16, 0, 0, 0, 0.f}, false},
        {{0, 0, 0, 0, 0, -16, 0.f}, false},
        {{2147483647, 0, 0, 0, 0, 0, 0.f}, false},
        {{0, 0, 0, 0, 0, -2147483647 - 1, 0.f}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probesInsideImages(ts, c.pair), c.inside) << c.pair.x1 << " " << c.pair.y2;
    }
}
