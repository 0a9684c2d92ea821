#include "detector/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/platform/kernel_target_test.h"

namespace {

std::vector<uint8_t> plainOf(const std::vector<int16_t>& raw) {
    std::vector<uint8_t> out(raw.size(), 77);
    normalizeIntensities(raw.data(), static_cast<int32_t>(raw.size()), out.data());
    return out;
}

std::vector<uint8_t> fastOf(const std::vector<int16_t>& raw, int threads,
                            NormalizeFastKernel kernel = normalizeIntensitiesFast) {
    std::vector<uint8_t> out(raw.size(), 77);
    kernel(raw.data(), static_cast<int32_t>(raw.size()), out.data(), threads);
    return out;
}

// The plain result, after checking that the fast version gives the same bytes.
std::vector<int> normalized(const std::vector<int16_t>& raw) {
    std::vector<uint8_t> out = plainOf(raw);
    EXPECT_EQ(fastOf(raw, 0), out);
    return std::vector<int>(out.begin(), out.end());
}

// {v, -v, 0 x zeros}: mean 0 and sd = v * sqrt(2 / (zeros + 2)).
std::vector<int16_t> pairWithZeros(int16_t v, int zeros) {
    std::vector<int16_t> raw = {v, static_cast<int16_t>(-v)};
    raw.insert(raw.end(), zeros, 0);
    return raw;
}

TEST(Normalize, MeanAndOneDeviationRoundHalfUpAboveAndTowardZeroBelow) {
    // mean 0, sd 1: +sd gives t = 32.5 -> 160, -sd gives t = -31.5 -> 97.
    EXPECT_EQ(normalized({-1, 1}), (std::vector<int>{97, 160}));
    // sd = sqrt(2/3): s = +-39.19; -38.69 truncates to -38 (grey 90, a floor would give 89).
    EXPECT_EQ(normalized({-1, 0, 1}), (std::vector<int>{90, 128, 167}));
}

TEST(Normalize, ClampsAtBothEnds) {
    struct Case {
        int zeros;
        int high, low;
    } cases[] = {
        {28, 252, 5},  // s = +-123.9
        {30, 255, 1},  // s = +-128 exactly: 128.5 -> 256 clamps, -127.5 -> -127 -> 1
        {32, 255, 0},  // s = +-131.9
    };
    for (const Case& c : cases) {
        std::vector<int> out = normalized(pairWithZeros(1000, c.zeros));
        EXPECT_EQ(out[0], c.high) << c.zeros;
        EXPECT_EQ(out[1], c.low) << c.zeros;
        EXPECT_EQ(out[2], 128) << c.zeros;
    }
}

TEST(Normalize, EqualValuesAllBecomeZero) {
    EXPECT_EQ(normalized({500, 500, 500}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(normalized({-7}), (std::vector<int>{0}));
}

TEST(Normalize, ExtremeRawValuesStayInRange) {
    EXPECT_EQ(normalized({-32768, 32767}), (std::vector<int>{97, 160}));
}

uint64_t bitsOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

TEST(NormalizeSumOfSquares, BlockedEqualsThePlainChainBitForBit) {
    // A mean of 0.25 or 0.5 gives squares whose last bits sit where the running
    // sum's last place lies once it passes 2^49 or 2^51: rounding ties, taken
    // by the sum's parity, and binade changes along the way.
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        int count;
        int lo, hi;
        double mean;  // NaN: the values' own mean
    } cases[] = {
        {"ct-like", 300007, -1024, 3071, NAN},
        {"narrow", 70001, 40, 44, NAN},
        {"one value", 1, -32768, -32768, NAN},
        {"extremes, ties past 2^49", 1200001, 32767, 32767, 0.25},
        {"extremes, ties past 2^51", 2400001, -32768, -32768, 0.5},
        {"full range, mean a third", 500003, -32768, 32767, 1.0 / 3.0},
        {"all at the mean", 5000, 9, 9, 9.0},
    };
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> value(c.lo, c.hi);
        std::vector<int16_t> raw(static_cast<size_t>(c.count));
        double sum = 0.0;
        for (int16_t& v : raw) {
            v = static_cast<int16_t>(value(rng));
            sum += v;
        }
        // Long runs of the mean first: the sum stays 0 for a while.
        std::fill(raw.begin(), raw.begin() + raw.size() / 10,
                  static_cast<int16_t>(std::lround(sum / c.count)));
        const double mean = std::isnan(c.mean) ? sum / c.count : c.mean;
        const int n = static_cast<int>(raw.size());
        EXPECT_EQ(bitsOf(normalizeSumOfSquaresBlocked(raw.data(), n, mean, c.lo, c.hi)),
                  bitsOf(normalizeSumOfSquares(raw.data(), n, mean)))
            << c.name;
    }
}

// The fast path as compiled for each instruction-set level.
class NormalizeFast : public ::testing::TestWithParam<platform::CpuTarget> {
  protected:
    void SetUp() override {
        SKIP_UNLESS_CPU_TARGET_RUNS(GetParam());
        kernel = normalizeIntensitiesFastFor(GetParam());
        ASSERT_NE(kernel, nullptr);
    }
    NormalizeFastKernel kernel = nullptr;
};

TEST_P(NormalizeFast, MatchesPlainOnVariedInputs) {
    std::mt19937 rng(20260101);
    struct Case {
        const char* name;
        int count;
        int lo, hi;     // raw values drawn from lo..hi
        bool endsOnly;  // only lo and hi themselves
    } cases[] = {
        {"one value", 1, -32768, 32767, false},       {"two values", 2, -5, 5, false},
        {"full range", 100003, -32768, 32767, false}, {"narrow", 65536, -3, 4, false},
        {"ct-like", 200001, -1024, 3071, false},      {"extremes only", 4097, -32768, 32767, true},
        {"constant", 999, 1234, 1234, false},
    };
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> value(c.lo, c.hi);
        std::vector<int16_t> raw(static_cast<size_t>(c.count));
        for (int16_t& v : raw) {
            const int drawn = value(rng);
            v = static_cast<int16_t>(c.endsOnly ? (drawn % 3 == 0 ? c.hi : c.lo) : drawn);
        }
        const std::vector<uint8_t> plain = plainOf(raw);
        for (int threads : {1, 2, 3, 7})
            EXPECT_EQ(fastOf(raw, threads, kernel), plain)
                << c.name << ", " << threads << " threads";
    }
}

TEST_P(NormalizeFast, MatchesPlainWhereScaledValuesSitOnRoundingEdges) {
    // Many values around the mean with sd close to 32 / k puts 32 (v - mean) / sd
    // near half-integers, where one unit in the last place changes the grey value.
    for (int spread : {1, 2, 8, 32, 64, 100}) {
        std::vector<int16_t> raw;
        for (int i = 0; i < 3000; ++i)
            raw.push_back(static_cast<int16_t>((i * 7919) % (2 * spread + 1) - spread));
        raw.push_back(static_cast<int16_t>(spread / 2));
        EXPECT_EQ(fastOf(raw, 2, kernel), plainOf(raw)) << spread;
    }
}

INSTANTIATE_FOR_EVERY_CPU_TARGET(NormalizeFast);

}  // namespace
