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

TEST(Random15, SkippingEqualsDrawingAndHandsBackThroughSrand) {
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 1767225600u})
        for (uint64_t n : {0u, 1u, 2u, 203u, 40600u, 81200u, 5000001u}) {
            platform::Random15 drawn, skipped;
            drawn.seed(seed);
            skipped.seed(seed);
            for (uint64_t i = 0; i < n; ++i)
                drawn.next();
            skipped.skip(n);
            ASSERT_EQ(skipped.state, drawn.state) << seed << " " << n;
        }
    platform::srand(99);
    platform::rand();
    const uint32_t state = platform::randState();
    const int next = platform::rand();
    platform::srand(state);
    EXPECT_EQ(platform::rand(), next);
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
