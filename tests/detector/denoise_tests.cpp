#include <gtest/gtest.h>

#include <vector>

#include "detector/denoise.h"
#include "detector/volume.h"
#include "test_support.h"

namespace {

std::vector<int> denoised(int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> v = in;
    denoiseVoxels(x, y, z, v.data());
    return std::vector<int>(v.begin(), v.end());
}

// The two worked rows, laid along each axis in turn.
TEST(Denoise, RowsAlongEveryAxis) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<int> out;
    } cases[] = {
        // A ramp: every neighbour is taken in; 56.67 truncates to 56.
        {{0, 0, 0, 0, 90, 90, 90, 90}, {0, 3, 13, 33, 56, 76, 86, 90}},
        // A plateau: second differences of opposite sign keep it apart.
        {{0, 0, 0, 90, 0, 0, 0}, {0, 0, 30, 30, 30, 0, 0}},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.in.size());
        EXPECT_EQ(denoised(n, 1, 1, c.in), c.out);
        EXPECT_EQ(denoised(1, n, 1, c.in), c.out);
        EXPECT_EQ(denoised(1, 1, n, c.in), c.out);
    }
}

TEST(Denoise, BoxMeanCountsOnlyVoxelsInside) {
    // 2 x 2 x 1: every block holds the same 4 voxels, mean 45 everywhere.
    EXPECT_EQ(denoised(2, 2, 1, {0, 90, 90, 0}), (std::vector<int>{45, 45, 45, 45}));
    // 2 x 2 x 2 with one bright corner: all 8 voxels average to 10.
    EXPECT_EQ(denoised(2, 2, 2, {80, 0, 0, 0, 0, 0, 0, 0}), std::vector<int>(8, 10));
}

TEST(Denoise, FlatVolumesAndSingleVoxelsAreUnchanged) {
    EXPECT_EQ(denoised(1, 1, 1, {173}), (std::vector<int>{173}));
    EXPECT_EQ(denoised(3, 4, 5, std::vector<uint8_t>(60, 201)), std::vector<int>(60, 201));
    EXPECT_EQ(denoised(3, 4, 5, std::vector<uint8_t>(60, 255)), std::vector<int>(60, 255));
}

TEST(Denoise, VolumeReportsOneIterationAndKeepsLabels) {
    Volume v;
    v.dimX = 7;
    v.dimY = v.dimZ = 1;
    v.voxels = {0, 0, 0, 90, 0, 0, 0};
    v.labels.assign(v.voxels.begin(), v.voxels.end());
    EXPECT_EQ(consoleOf([&] { v.denoise(); }), "denoise 1/1 \n");
    EXPECT_EQ(v.voxels, (std::vector<uint8_t>{0, 0, 30, 30, 30, 0, 0}));
    EXPECT_EQ(v.labels, (std::vector<int32_t>{0, 0, 0, 90, 0, 0, 0}));
}

}  // namespace
