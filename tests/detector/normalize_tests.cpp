#include "detector/normalize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> normalized(const std::vector<int16_t>& raw) {
    std::vector<uint8_t> out(raw.size(), 77);
    normalizeIntensities(raw.data(), static_cast<int32_t>(raw.size()), out.data());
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

}  // namespace
