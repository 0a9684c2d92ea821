/*
 * Checks small platform helpers against fixed expectations: the 15-bit generator's sequence,
 * range, reseeding and jump-ahead, the clock's seed and timer, chained FNV-1a hashing, and
 * interpolated percentiles. The global srand/rand pair and Random15 objects are tested separately.
 * randState links the two: the state it reads back can be passed to srand to resume the same
 * sequence.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fnv1a.h"
#include "platform/percentile.h"
#include "platform/random15.h"

namespace {

TEST(Random15, MatchesTheRuntimeSequenceAfterSeedOne) {
    platform::srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(platform::rand(), value);
}

// A seed at the top of the 32-bit range makes the state wrap while stepping; all 100000 draws must
// stay within 0..kRandMax.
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

// skip(n) must leave the same state as n calls to next(), including n = 0 and counts in the
// millions, for seeds at both ends of the range.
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

// The seed is the calendar seconds cut to 32 bits, so it must fall between the readings taken just
// before and just after.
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

TEST(Fnv1a, KnownValuesAndPiecesEqualTheWhole) {
    const struct {
        std::string text;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fnv1a(platform::kFnv1aOffsetBasis, c.text.data(), c.text.size()),
                  c.hash)
            << c.text;
        // fnv1a continues from the hash it is given, so hashing a prefix and then the rest from
        // that result must equal hashing the whole. The cuts include 0 and the full length, which
        // give empty pieces.
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            const uint64_t h = platform::fnv1a(platform::kFnv1aOffsetBasis, c.text.data(), cut);
            EXPECT_EQ(platform::fnv1a(h, c.text.data() + cut, c.text.size() - cut), c.hash)
                << c.text << " cut at " << cut;
        }
    }
}

// The rank is p × (n − 1), and the value is interpolated between the two elements around it. For
// {2, 4, 6, 8} at 0.5 the rank is 1.5, halfway from 4 to 6, giving 5. A single element is returned
// for any p.
TEST(Percentile, InterpolatesBetweenTheRanksAround) {
    const struct {
        std::vector<double> sorted;
        double p, expected;
    } cases[] = {
        {{7.0}, 0.9, 7.0},
        {{1.0, 3.0}, 0.5, 2.0},
        {{1.0, 3.0}, 1.0, 3.0},
        {{0.0, 5.0, 15.0}, 0.0, 0.0},
        {{0.0, 5.0, 15.0}, 0.9, 13.0},  // rank 1.8: 0.8 of the way from 5 to 15
        {{2.0, 4.0, 6.0, 8.0}, 0.5, 5.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(platform::percentileOfSorted(c.sorted, c.p), c.expected) << c.p;
}

}  // namespace
