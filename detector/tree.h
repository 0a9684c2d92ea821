// The detector's regression tree model: split nodes that test a probe pair,
// leaves that hold a histogram of directions of travel.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/probe_pair.h"
#include "formats/tree_file.h"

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
