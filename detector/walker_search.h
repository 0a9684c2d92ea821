// The detector's tree-and-search object: owns the trees, reads tree files,
// sends positions down a tree and runs the random walkers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "detector/tree.h"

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

struct WalkerSearch {
    // The volume being searched; set by the driver, voxels not owned.
    int32_t dimX = 0, dimY = 0, dimZ = 0;
    const uint8_t* voxels = nullptr;

    std::array<std::unique_ptr<Tree>, 4> trees;
    int32_t treeCount = 0;

    // Walker scratch and the least walker variance of the last walk.
    AxisVariance axisX, axisY, axisZ;
    double bestVariance = 0.0;

    // Tree reader state, used only inside loadTree.
    std::FILE* treeFile = nullptr;
    int32_t readPos = 0;
    std::vector<uint8_t> treeBuffer;

    // Prints "loading Tree...".
    WalkerSearch();

    // Reads the tree file whose byte length the size file holds and builds its
    // nodes into tree.root. On a missing, short or malformed file prints one
    // line naming the file and the fault and returns false.
    bool loadTree(Tree& tree, const char* treeFileName, const char* sizeFileName);

    // Leaf that the voxel position (x, y, z), inside the volume, reaches in tree.
    const TreeNode& descend(const Tree& tree, int32_t x, int32_t y, int32_t z) const;

    // Seeds the generator from the clock, walks every tree and returns the
    // rounded mean position of the best walker of the tree whose best walker
    // has the least variance.
    LandmarkPos findLandmark();

    // Runs the walkers of one tree from around (cx, cy); returns the rounded
    // mean position of its least-variance walker and leaves that variance in
    // bestVariance.
    LandmarkPos walk(const Tree& tree, int32_t cx, int32_t cy);

  private:
    const char* parsingFile_ = "";
    int32_t parseEnd_ = 0;
    bool parseNode(TreeNode& node, int depth);
    bool fail(const char* what);
};
