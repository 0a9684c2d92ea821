/*
 * Checks the random walk that locates a landmark: how a leaf histogram turns a random value into
 * an entry, how one coordinate moves or resets, and how walk and findLandmark choose a result.
 * Scene supplies a zeroed volume and leafTree a one-leaf tree, so every walker follows fixed
 * directions. Each expected answer is then replayed with a separate platform::Random15 seeded like
 * platform::srand. The replays depend on the order of draws the walker keeps: three values for a
 * walker's start, then one per step, 203 per walker in all, whether or not the leaf can be drawn
 * from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "detector/walker_search.h"
#include "platform/random15.h"
#include "tests/detector/test_support.h"
#include "tests/detector/tree_bytes.h"

namespace {

// Builds a leaf whose entries all have a zero direction, so only the counts matter to
// drawLeafEntry.
LeafHistogram histogram(const std::vector<int32_t>& counts) {
    LeafHistogram h;
    h.entryCount = static_cast<int32_t>(counts.size());
    h.counts = counts;
    h.dx.assign(counts.size(), 0.0);
    h.dy.assign(counts.size(), 0.0);
    h.dz.assign(counts.size(), 0.0);
    return h;
}

TEST(LeafDraw, FirstEntryWhoseRunningTotalReachesTheDraw) {
    const LeafHistogram h = histogram({2, 0, 3});
    // r mod 5: 0, 1, 2 give entry 0 and 3, 4 entry 2; entry 1 never.
    const int expected[10] = {0, 0, 0, 2, 2, 0, 0, 0, 2, 2};
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(drawLeafEntry(h, r), expected[r]) << r;
    EXPECT_EQ(drawLeafEntry(h, 32767), 0);  // 32767 mod 5 = 2
    EXPECT_EQ(drawLeafEntry(histogram({4}), 12345), 0);
}

TEST(LeafDraw, EntriesPastTheLargestDrawAreNeverChosen) {
    const LeafHistogram h = histogram({32767, 5, 1});  // total 32773 > 32768
    // Each draw up to kRandMax is below the total of 32773, so taking it modulo the total leaves
    // it unchanged, and entry 0's running total of 32767 already reaches it.
    for (int r = 0; r <= platform::kRandMax; ++r)
        ASSERT_EQ(drawLeafEntry(h, r), 0) << r;
}

TEST(LeafDraw, NothingToDrawFromAnEmptyOrZeroLeaf) {
    // drawLeafEntry returns -1 when the leaf has no entries or its counts do not sum above zero;
    // {2, -5} sums to -3.
    EXPECT_EQ(drawLeafEntry(histogram({}), 3), -1);
    EXPECT_EQ(drawLeafEntry(histogram({0, 0}), 3), -1);
    EXPECT_EQ(drawLeafEntry(histogram({2, -5}), 3), -1);
    // Counts whose sum overflows 32 bits still draw within the leaf.
    EXPECT_EQ(drawLeafEntry(histogram({INT32_MAX, INT32_MAX}), 32767), 0);
}

TEST(WalkerMove, RoundsHalfUpAndResetsWhenLeaving) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double direction;
        int32_t position, expected;
    } cases[] = {
        {-0.7, 10, 7},    {0.1, 10, 11},    {-0.15, 0, 0},  // -0.25 truncates to 0
        {-0.3, 0, 77},    {0.29, 100, 101}, {-0.29, 100, 99}, {0.1, 199, 77},
        {0.09, 199, 199}, {nan, 50, 77},    {1e300, 50, 77},  {-1e300, 50, 77},
    };
    for (const Case& c : cases) {
        // moveCoordinate(direction, position, reset, size) adds five times the direction and 0.5,
        // truncates toward zero, and returns the reset value when the result is outside 0..size-1.
        // For -0.7 from 10: 10 - 3.5 + 0.5 = 7. For -0.3 from 0: -1.5 + 0.5 = -1 leaves, so 77.
        // For 0.1 from 199: 199 + 0.5 + 0.5 = 200 is outside 200 voxels, so 77. NaN and huge
        // directions also reset.
        EXPECT_EQ(moveCoordinate(c.direction, c.position, 77, 200), c.expected)
            << c.direction << " from " << c.position;
    }
}

// A volume of zeros and one-leaf trees: every walker follows the leaf alone.
struct Scene {
    std::vector<uint8_t> voxels;
    WalkerSearch search;
    // search.voxels points into this Scene's own vector, so the Scene must outlive the search and
    // the vector must never be resized. The voxel count is computed in size_t so large dimensions
    // cannot overflow 32 bits.
    Scene(int32_t x, int32_t y, int32_t z) : voxels(static_cast<size_t>(x) * y * z, 0) {
        search.dimX = x;
        search.dimY = y;
        search.dimZ = z;
        search.voxels = voxels.data();
    }
};

// Wraps the entries in a single leaf root, so every step of every walker draws from the same
// histogram whatever the voxels hold.
std::unique_ptr<Tree> leafTree(std::vector<LeafEntry> entries) {
    auto tree = std::make_unique<Tree>();
    tree->root = std::make_unique<TreeNode>();
    tree->root->isLeaf = true;
    LeafHistogram& h = tree->root->leaf;
    h.entryCount = static_cast<int32_t>(entries.size());
    for (const LeafEntry& e : entries) {
        h.dx.push_back(e.dx);
        h.dy.push_back(e.dy);
        h.dz.push_back(e.dz);
        h.counts.push_back(e.count);
    }
    return tree;
}

// Start of the k-th walker (0-based) of a sequence seeded with seed.
LandmarkPos startOf(uint32_t seed, int k, int32_t cx, int32_t cy, int32_t dimZ) {
    platform::Random15 r;
    r.seed(seed);
    // Skips the values taken by the k earlier walkers: 3 for each start and one for each of its
    // steps.
    for (int i = 0; i < k * 203; ++i)
        r.next();
    LandmarkPos p;
    // x and y land in centre - 49 .. centre + 50 and z in 81..140 before the clamp to the last
    // slice; x and y are left unclamped here, so callers clamp them when the volume is small.
    p.x = cx + 50 - r.next() % 100;
    p.y = cy + 50 - r.next() % 100;
    p.z = 140 - r.next() % 60;
    if (p.z >= dimZ) p.z = dimZ - 1;
    return p;
}

std::vector<int> xyz(const LandmarkPos& p) {
    return {p.x, p.y, p.z};
}

TEST(Walk, StillWalkersTieAndTheFirstWins) {
    // Moves in z always leave the volume and reset; x and y do not move, so
    // every walker stays at its start with variance 0. Start z draws of
    // 100..140 become 99; draws of 81..99 stay.
    Scene scene(512, 512, 100);
    auto tree = leafTree({{0.0, 0.0, 1000.0, 1}});
    for (uint32_t seed : {1u, 2u, 12345u}) {
        platform::srand(seed);
        const WalkResult walked = scene.search.walk(*tree, 256, 256);
        const LandmarkPos got = walked.pos;
        // With every variance 0, no later walker is strictly better, so walker 0's start is the
        // result.
        EXPECT_EQ(xyz(got), xyz(startOf(seed, 0, 256, 256, 100))) << seed;
        EXPECT_EQ(walked.variance, 0.0);
    }
}

TEST(Walk, EveryStepTakesOneRandomValueEvenWhereNothingCanBeDrawn) {
    Scene scene(512, 512, 300);
    auto tree = leafTree({{1.0, 0.0, 0.0, 0}});  // counts total 0
    platform::srand(99);
    const WalkResult walked = scene.search.walk(*tree, 256, 256);
    const LandmarkPos got = walked.pos;
    EXPECT_EQ(xyz(got), xyz(startOf(99, 0, 256, 256, 300)));
    EXPECT_EQ(walked.variance, 0.0);

    platform::Random15 expected;
    expected.seed(99);
    for (int i = 0; i < kWalkersPerTree * 203; ++i)
        expected.next();
    // After kWalkersPerTree walkers of 203 values each, the shared generator must sit exactly
    // here, which shows that steps with nothing to draw still consumed a value.
    EXPECT_EQ(platform::rand(), expected.next());
}

TEST(Walk, StartsAreClampedIntoSmallVolumes) {
    // 20 x 10 x 3 voxels: starts around (10 +- 50, 5 +- 50, 2) are clamped;
    // walkers stay put, so the first walker's clamped start is the result.
    Scene scene(20, 10, 3);
    auto tree = leafTree({{0.0, 0.0, 0.0, 1}});
    platform::srand(7);
    const LandmarkPos got = scene.search.walk(*tree, 10, 5).pos;
    LandmarkPos s = startOf(7, 0, 10, 5, 3);
    auto clamp = [](int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
    // z is 2 because startOf already clamps any start z of 81..140 to the last of 3 slices.
    EXPECT_EQ(xyz(got), (std::vector<int>{clamp(s.x, 20), clamp(s.y, 10), 2}));
}

// Running variance of one axis over a path, as the walker keeps it.
struct FloatVariance {
    // shift takes the first value added; subtracting it before summing keeps the float sums small.
    // The walker's variance is compared exactly, so this arithmetic must repeat the walker's own
    // step for step.
    float shift = 0, count = 0, sum = 0, sumSq = 0;
    void add(int v) {
        if (count == 0) shift = static_cast<float>(v);
        count += 1;
        float d = static_cast<float>(v) - shift;
        sum += d;
        sumSq += d * d;
    }
    // Sample variance of the shifted values, dividing by count - 1; it is meaningful only once two
    // or more values have been added.
    float variance() const { return (sumSq - sum * sum / count) / (count - 1); }
};

TEST(Walk, OnlyTheAxisThatLeavesResets) {
    // Each step: x + 5 until x leaves the volume and restarts at x0; y - 1
    // (5 * -0.2 + y + 0.5 truncates to y - 1) without ever resetting; z still.
    Scene scene(512, 512, 200);
    auto tree = leafTree({{1.0, -0.2, 0.0, 1}});
    platform::srand(5);
    const WalkResult walked = scene.search.walk(*tree, 256, 256);
    const LandmarkPos got = walked.pos;

    platform::Random15 r;
    r.seed(5);
    double best = 0;
    LandmarkPos expected;
    for (int w = 0; w < kWalkersPerTree; ++w) {
        // 306 is the centre 256 plus 50, the same start formula as startOf; z is clamped to the
        // last slice, 199.
        const int x0 = 306 - r.next() % 100, y0 = 306 - r.next() % 100;
        const int z0 = std::min(140 - r.next() % 60, 199);
        int x = x0, y = y0;
        double sumX = 0, sumY = 0;
        FloatVariance vx, vy;
        for (int step = 0; step < kStepsPerWalker; ++step) {
            r.next();
            // A +5 move reaching 512 leaves the volume, so x returns to the walker's start x0. y0
            // is at least 207, so 200 steps of -1 never leave and y never resets.
            x = x + 5 < 512 ? x + 5 : x0;
            y = y - 1;
            // The means and variances cover the positions after each step; the start itself is not
            // included.
            sumX += x;
            sumY += y;
            vx.add(x);
            vy.add(y);
        }
        // The two float variances are summed in float and only then widened to double, matching
        // the walker so the exact comparison of variance holds.
        const double v = (vx.variance() + vy.variance()) + 0.0f;
        // A later walker replaces the best only when its variance is strictly lower; ties keep the
        // earlier walker.
        if (w == 0 || best > v) {
            best = v;
            // Means round half up by adding 0.5 before truncation; z keeps the start, since dz is
            // 0.
            expected = {static_cast<int32_t>(sumX / 200.0 + 0.5),
                        static_cast<int32_t>(sumY / 200.0 + 0.5), z0};
        }
    }
    EXPECT_EQ(xyz(got), xyz(expected));
    EXPECT_EQ(walked.variance, best);
}

TEST(FindLandmark, LaterTreeWinsOnlyWhenStrictlyBetter) {
    Scene scene(512, 512, 200);
    WalkerSearch& s = scene.search;
    s.treeCount = 2;
    struct Case {
        std::vector<LeafEntry> tree0, tree1;
        int winner;
    } cases[] = {
        {{{0, 0, 0, 1}}, {{0, 0, 0, 1}}, 0},  // both still: tie, tree 0
        {{{1, 0, 0, 1}}, {{0, 0, 0, 1}}, 1},  // tree 0 moves, tree 1 still
        {{{0, 0, 0, 1}}, {{1, 0, 0, 1}}, 0},
    };
    for (const Case& c : cases) {
        s.trees[0] = leafTree(c.tree0);
        s.trees[1] = leafTree(c.tree1);
        // Each case draws from one shared sequence, tree 0's walk first and then tree 1's, so the
        // replay below reseeds and walks in that same order. A moving tree has variance above 0
        // and loses to a still one; equal variances keep tree 0.
        const uint32_t seed = 20260101u + static_cast<uint32_t>(c.winner);
        Detection got;
        // The search is expected to print nothing for these runs.
        EXPECT_EQ(consoleOf([&] { got = s.findLandmark(seed); }), "");
        platform::srand(seed);
        const WalkResult first = s.walk(*s.trees[0], 256, 256);
        const WalkResult second = s.walk(*s.trees[1], 256, 256);
        const WalkResult& expected = c.winner == 1 ? second : first;
        EXPECT_EQ(xyz(got.pos), xyz(expected.pos)) << "winner " << c.winner;
        EXPECT_EQ(got.tree, c.winner);
        EXPECT_EQ(got.variance, expected.variance);
    }
}

// A tree that splits on the voxels around the walker, with leaves pulling
// different ways, so that paths depend on the volume and the start.
std::unique_ptr<Tree> splittingTree(int flavour) {
    // Leaf k's counts are 3 + k, 2 and 1 + flavour, all positive, so every leaf can be drawn from;
    // flavour also shifts the directions, so the two trees walk differently.
    auto leaf = [&](int k) {
        auto node = std::make_unique<TreeNode>();
        node->isLeaf = true;
        LeafHistogram& h = node->leaf;
        h.entryCount = 3;
        h.dx = {0.3 * (k - 1), -0.5, 0.9 - 0.2 * flavour};
        h.dy = {-0.8, 0.2 * k, 0.1};
        h.dz = {0.1 * flavour, 0.7, -0.6 + 0.1 * k};
        h.counts = {3 + k, 2, 1 + flavour};
        return node;
    };
    auto split = [](std::unique_ptr<TreeNode> left, std::unique_ptr<TreeNode> right,
                    ProbePair probe) {
        auto node = std::make_unique<TreeNode>();
        node->probe = probe;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    };
    auto tree = std::make_unique<Tree>();
    // The root's last probe value scales with flavour, so the trees also differ in how they split
    // the same volume.
    tree->root = split(split(leaf(0), leaf(1), {3, 0, -2, -4, 1, 0, 0.1f}),
                       split(leaf(2), leaf(3), {0, -6, 1, 2, 5, -3, -0.2f}),
                       {-1, 2, 0, 5, 0, 1, 0.05f * flavour});
    return tree;
}

TEST(FindLandmark, WalkersOnThreadsEqualTheWalkersInOrder) {
    Scene scene(96, 80, 150);
    // Fills the volume with a fixed, varied byte pattern so the probes in splittingTree take both
    // branches.
    for (size_t i = 0; i < scene.voxels.size(); ++i)
        scene.voxels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    WalkerSearch& s = scene.search;
    struct Case {
        const char* name;
        int32_t treeCount;
        bool tree0, tree1;
    } cases[] = {
        {"two trees", 2, true, true},
        {"the first missing", 2, false, true},
        {"one tree counted", 1, true, true},
        {"no tree", 0, true, true},
    };
    // treeCount limits which trees are walked and a null tree is skipped; the seeds include
    // 0xFFFFFFFF, the largest seed.
    for (const Case& c : cases)
        for (uint32_t seed : {1u, 1767225600u, 0xFFFFFFFFu}) {
            s.treeCount = c.treeCount;
            s.trees[0] = c.tree0 ? splittingTree(0) : nullptr;
            s.trees[1] = c.tree1 ? splittingTree(1) : nullptr;
            // The in-order search is the reference; plainNext records where it leaves the shared
            // generator.
            const Detection plain = s.findLandmarkInOrder(seed);
            const int plainNext = platform::rand();
            // The runner-up is the other walked tree, when there is one.
            const bool both = c.treeCount == 2 && c.tree0 && c.tree1;
            EXPECT_EQ(plain.otherTree, both ? 1 - plain.tree : -1) << c.name;
            // The thread counts include 1 and more threads than trees. Each run must reproduce
            // every field of the reference and leave the generator at the same point, so the
            // threaded walks must consume exactly the values the serial ones do.
            for (int threads : {1, 2, 3, 7}) {
                const Detection fast = s.findLandmark(seed, threads);
                EXPECT_EQ(xyz(fast.pos), xyz(plain.pos)) << c.name << " " << threads;
                EXPECT_EQ(fast.variance, plain.variance) << c.name << " " << threads;
                EXPECT_EQ(fast.tree, plain.tree) << c.name << " " << threads;
                EXPECT_EQ(fast.otherTree, plain.otherTree) << c.name << " " << threads;
                EXPECT_EQ(fast.otherMean, plain.otherMean) << c.name << " " << threads;
                EXPECT_EQ(platform::rand(), plainNext) << c.name << " " << threads;
            }
        }
}

}  // namespace
