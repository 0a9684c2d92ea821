// The detector's tree-and-search object: owns the trees, reads tree files,
// sends positions down a tree and runs the random walkers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "detector/tree.h"
#include "platform/random15.h"

// Running variance of one axis of a walker's path, in single precision.
struct AxisVariance {
    float shift = 0.0f;  // first position of the walker on this axis
    float count = 0.0f;
    float sum = 0.0f;    // sum of (position - shift)
    float sumSq = 0.0f;  // sum of (position - shift)^2
};

// A voxel position.
struct LandmarkPos {
    int32_t x = 0, y = 0, z = 0;
};

// Index of the leaf entry drawn by the random value r (0..32767): the first
// whose running total of counts reaches r mod the total. -1 when the counts do
// not total above 0, so that nothing can be drawn.
int32_t drawLeafEntry(const LeafHistogram& leaf, int r);

// One axis of a walker step of 5 voxels along direction, rounded; the walker's
// start coordinate when the step leaves 0..size-1.
int32_t moveCoordinate(double direction, int32_t position, int32_t start, int32_t size);

constexpr int kWalkersPerTree = 200;
constexpr int kStepsPerWalker = 200;

// The result of a search: the landmark, the variance of the walker that found
// it and the tree it walked (-1 with no tree to walk: the origin, variance
// kNoVariance).
struct Detection {
    LandmarkPos pos;
    double variance = 0.0;
    int32_t tree = -1;
    std::array<double, 3> mean{};  // the mean position pos rounds (x, y, z voxels)
    // Where the best of the other trees' walkers settled (its mean, voxels), for telling how well
    // the trees agree; otherTree -1 when only one tree was walked.
    std::array<double, 3> otherMean{};
    int32_t otherTree = -1;
};

// One tree's walk: the rounded mean position of its least-variance walker and that variance,
// and the mean itself, unrounded.
struct WalkResult {
    LandmarkPos pos;
    double variance = 0.0;
    std::array<double, 3> mean{};
};

// Every walker draws this many random values: its start (x, y, z), then one per step.
constexpr int kDrawsPerWalker = 3 + kStepsPerWalker;

// What one walker leaves: the variance of its path and the sums of its positions.
struct WalkerPath {
    double variance = 0.0;
    double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
};

// The least-variance walker of one tree, offered its walkers in order: the
// earliest wins a tie.
class BestWalker {
  public:
    void offer(const WalkerPath& path);
    WalkResult result() const;

  private:
    bool chosen_ = false;
    WalkerPath best_;
};

// The variance of no detection (no tree to walk, no volume) and the value the
// choice between trees starts from: above every tree's result, an empty walk's
// kInitialBestVariance (walker_search.cpp) included, so that any tree walked is
// chosen over none.
constexpr double kNoVariance = 9999999999.0;

struct WalkerSearch {
    // The volume being searched; set by the driver, voxels not owned.
    int32_t dimX = 0, dimY = 0, dimZ = 0;
    const uint8_t* voxels = nullptr;

    std::array<std::unique_ptr<Tree>, 4> trees;
    int32_t treeCount = 0;

    // Leaf that the voxel position (x, y, z), inside the volume, reaches in tree.
    const TreeNode& descend(const Tree& tree, int32_t x, int32_t y, int32_t z) const;

    // Seeds the process-wide generator with seed, walks every tree and returns
    // the walk of the tree whose best walker has the least variance (the
    // earlier on a tie). The walkers run on `threads` threads (0: one per CPU),
    // each starting from the generator's state after the walkers before it;
    // the result and the generator afterwards are those of findLandmarkInOrder.
    Detection findLandmark(uint32_t seed, int threads = 0) const;

    // The plain twin of findLandmark: the trees and their walkers one after
    // another, drawing from the process-wide generator.
    Detection findLandmarkInOrder(uint32_t seed) const;

    // Runs the walkers of one tree from around (cx, cy), drawing from the
    // process-wide generator as it stands.
    WalkResult walk(const Tree& tree, int32_t cx, int32_t cy) const;

    // One walker from around (cx, cy): kDrawsPerWalker values drawn from gen.
    WalkerPath runWalker(const Tree& tree, int32_t cx, int32_t cy, platform::Random15& gen) const;
};
