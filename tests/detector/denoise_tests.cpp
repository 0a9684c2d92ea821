#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "detector/denoise.h"
#include "detector/volume.h"
#include "tests/detector/test_support.h"
#include "tests/platform/kernel_target_test.h"

namespace {

std::vector<uint8_t> plainOf(int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> v = in;
    denoiseVoxels(x, y, z, v.data());
    return v;
}

std::vector<uint8_t> fastOf(int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& in,
                            int threads, int32_t bandRows = kDenoiseBandRows,
                            DenoiseFastKernel kernel = denoiseVoxelsFast) {
    std::vector<uint8_t> v = in;
    kernel(x, y, z, v.data(), nullptr, threads, bandRows);
    return v;
}

// The plain result, after checking that the fast version gives the same bytes.
std::vector<int> denoised(int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> v = plainOf(x, y, z, in);
    EXPECT_EQ(fastOf(x, y, z, in, 0), v);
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

TEST(Denoise, ReportsOneIterationBeforeFiltering) {
    std::vector<uint8_t> voxels = {0, 0, 0, 90, 0, 0, 0};
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    denoiseVoxelsFast(7, 1, 1, voxels.data(), [](int k, int n) { calls.emplace_back(k, n); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(voxels, (std::vector<uint8_t>{0, 0, 30, 30, 30, 0, 0}));
}

// Index of the first voxel where two results differ, -1 where they agree
// (a whole volume in a failure message says little).
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// Volumes whose filtered values often land within rounding of a whole number:
// few grey levels in small blocks make many averages exact integers, where a
// sum in another order truncates one lower or higher.
std::vector<uint8_t> blocky(size_t n, std::mt19937& rng) {
    static const uint8_t levels[] = {0, 1, 3, 27, 90, 128, 254, 255};
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n;) {
        const uint8_t level = levels[rng() % 8];
        for (size_t run = 1 + rng() % 5; run > 0 && i < n; --run)
            v[i++] = level;
    }
    return v;
}

std::vector<uint8_t> noise(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// The fast path as compiled for each instruction-set level.
class DenoiseFast : public ::testing::TestWithParam<platform::CpuTarget> {
  protected:
    void SetUp() override {
        SKIP_UNLESS_CPU_TARGET_RUNS(GetParam());
        kernel = denoiseVoxelsFastFor(GetParam());
        ASSERT_NE(kernel, nullptr);
    }
    DenoiseFastKernel kernel = nullptr;
};

TEST_P(DenoiseFast, MatchesPlainOnVariedVolumes) {
    std::mt19937 rng(7);
    // Tiny and degenerate sizes for the borders; volumes of some ten thousand
    // voxels where a sum in another order shows in the truncated result: rows
    // narrower than a vector, exactly one vector wide, and a vector plus a part.
    const int32_t sizes[][3] = {
        {1, 1, 1},  {2, 1, 1},   {1, 2, 1},    {1, 1, 2},    {2, 2, 2},    {1, 1, 9},   {9, 1, 1},
        {1, 7, 1},  {3, 1, 5},   {1, 4, 6},    {5, 6, 1},    {3, 4, 5},    {17, 9, 13}, {33, 2, 19},
        {2, 31, 3}, {9, 60, 50}, {18, 40, 40}, {47, 30, 30}, {70, 50, 30},
    };
    for (const auto& d : sizes) {
        const size_t n = static_cast<size_t>(d[0]) * d[1] * d[2];
        for (const std::vector<uint8_t>& in : {blocky(n, rng), noise(n, rng)}) {
            const std::vector<uint8_t> plain = plainOf(d[0], d[1], d[2], in);
            // Slabs of one slice and up, bands of the fewest rows allowed and up.
            for (int threads : {0, 1, 2, 3, 7})
                for (int32_t bandRows : {1, 4, 5, 32})
                    ASSERT_EQ(firstDifference(
                                  fastOf(d[0], d[1], d[2], in, threads, bandRows, kernel), plain),
                              -1)
                        << d[0] << " x " << d[1] << " x " << d[2] << ", " << threads
                        << " threads, bands of " << bandRows;
        }
    }
}

// Rows narrower than a vector take the voxel-by-voxel path; a neighbour summed
// out of order there changes about one truncated voxel in a hundred thousand.
TEST_P(DenoiseFast, MatchesPlainOnManyNarrowRows) {
    std::mt19937 rng(11);
    const int32_t x = 9, y = 200, z = 200;
    const std::vector<uint8_t> in = blocky(static_cast<size_t>(x) * y * z, rng);
    EXPECT_EQ(
        firstDifference(fastOf(x, y, z, in, 2, kDenoiseBandRows, kernel), plainOf(x, y, z, in)),
        -1);
}

INSTANTIATE_FOR_EVERY_CPU_TARGET(DenoiseFast);

}  // namespace
