#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/random15.h"

namespace {

TEST(Random15, MatchesTheRuntimeSequenceAfterSeedOne) {
    platform::srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(platform::rand(), value);
}

TEST(Random15, StaysInFifteenBitsAndWrapsItsState) {
    platform::Random15 g;
    g.seed(0xFFFFFFFFu);
    for (int i = 0; i < 100000; ++i) {
        int v = g.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::kRandMax);
    }
}

TEST(Random15, ReseedingRepeatsTheSequence) {
    platform::srand(12345);
    int a = platform::rand(), b = platform::rand();
    platform::srand(12345);
    EXPECT_EQ(platform::rand(), a);
    EXPECT_EQ(platform::rand(), b);
}

TEST(Clock, SeedIsTheLowBitsOfCalendarSeconds) {
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    uint32_t seed = platform::clockSeed();
    int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(seed, static_cast<uint32_t>(before));
    EXPECT_LE(seed, static_cast<uint32_t>(after));
}

TEST(Clock, ElapsedMillisecondsNeverGoesBack) {
    int64_t a = platform::elapsedMilliseconds();
    int64_t b = platform::elapsedMilliseconds();
    EXPECT_LE(a, b);
}

}  // namespace
