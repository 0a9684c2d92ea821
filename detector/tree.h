// The detector's regression tree model: split nodes that test a probe pair,
// leaves that hold a histogram of directions of travel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// A split test: the offsets of two probe voxels from the tested position and
// the threshold their feature is compared against.
struct ProbePair {
    int32_t x1 = 0, y1 = 0, z1 = 0;
    int32_t x2 = 0, y2 = 0, z2 = 0;
    float threshold = 0.0f;
};

// The payload of a leaf: entryCount directions (dx, dy, dz, in voxel units)
// with a weight each, and 8 trailer bytes kept as stored.
struct LeafHistogram {
    int32_t entryCount = 0;
    uint64_t trailer = 0;
    std::vector<double> dx, dy, dz;
    std::vector<int32_t> counts;
};

// One node. Split nodes use probe, left (feature below threshold) and right;
// leaves use leaf.
struct TreeNode {
    ProbePair probe;
    bool isLeaf = false;
    std::unique_ptr<TreeNode> left;
    std::unique_ptr<TreeNode> right;
    LeafHistogram leaf;
};

struct Tree {
    std::unique_ptr<TreeNode> root;
};

// Tree files nest no deeper than this; a deeper file is rejected instead of
// exhausting the stack (trained trees are at most a few dozen levels deep).
constexpr int kMaxTreeDepth = 4096;
