/*
 * Checks the per-voxel direction field and directionVariance. The field is a unit vector from each
 * voxel toward the centre (80, 80, 40), and zero at the centre itself. directionVariance is the
 * summed squared distance of a sample set's vectors from their mean.
 */
#include <gtest/gtest.h>

#include "tests/trainer/trainer_fixture.h"
#include "trainer/direction_field.h"
#include "trainer/direction_variance.h"

using namespace trainer_test;

TEST(DirectionField, PointsFromEveryVoxelToTheCentre) {
    TrainingSet ts;
    setFixedSizes(ts);
    ts.imageCount = 2;
    ASSERT_TRUE(allocateBuffers(ts, 1));
    testing::internal::CaptureStdout();
    // The printed 4096000 is 2 × 160 × 160 × 80, the voxels of both images.
    computeDirections(ts);
    // The count covers every voxel computed: 2 images here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "directions calculated...4096000 \n");

    // From (0, 0, 0) the offset (80, 80, 40) has length 120, giving (2/3, 2/3, 1/3). From (83, 84,
    // 40) the offset is (-3, -4, 0), of length 5.
    const struct {
        int x, y, z;
        double vx, vy, vz;
    } cases[] = {
        {80, 80, 40, 0.0, 0.0, 0.0},   {0, 80, 40, 1.0, 0.0, 0.0},
        {159, 80, 40, -1.0, 0.0, 0.0}, {80, 80, 0, 0.0, 0.0, 1.0},
        {80, 80, 79, 0.0, 0.0, -1.0},  {0, 0, 0, 2.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0},
        {83, 84, 40, -0.6, -0.8, 0.0},
    };
    for (const auto& c : cases) {
        const int64_t index = ts.directionIndex(c.x, c.y, c.z);
        EXPECT_EQ(ts.DIR.x[index], c.vx) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(ts.DIR.y[index], c.vy) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(ts.DIR.z[index], c.vz) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(DirectionVariance, SumsSquaredDeviationsFromTheMeanVector) {
    TrainingSet ts;
    makeSmallSet(ts, 3, 8);
    struct Voxel {
        int image, x, y, z;
    };
    const struct {
        std::vector<Voxel> samples;
        double variance;
    } cases[] = {
        {{}, 0.0},
        {{{1, 10, 20, 30}}, 0.0},
        {{{0, 0, 80, 40}, {2, 50, 80, 40}}, 0.0},  // all (1, 0, 0)
        {{{0, 0, 80, 40}, {1, 159, 80, 40}}, 2.0},
        {{{0, 0, 80, 40}, {1, 159, 80, 40}, {2, 0, 80, 40}, {0, 159, 80, 40}}, 4.0},
        {{{0, 80, 80, 40}, {1, 80, 80, 40}}, 0.0},  // centre: zero vectors
    };
    for (const auto& c : cases) {
        ts.nQ = 0;
        for (const auto& v : c.samples)
            addSample(ts, v.image, v.x, v.y, v.z);
        // The result is a sum, not a mean: four vectors of ±(1, 0, 0) around a zero mean each add
        // 1, giving 4.
        EXPECT_EQ(directionVariance(ts, ts.Q, ts.nQ), c.variance) << c.samples.size();
    }
}
