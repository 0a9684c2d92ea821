// The tree read from a directory of trainer node files and its encoding as a
// detector tree file.
//
// Node "0" is the root. A node with a split file "<node>.parameter" is a split
// node whose children are "<node>0" (feature below the threshold) and "<node>1";
// a node with a sample file "<node>.info" is a leaf. A node with both files, a
// child with neither, or a root with neither (nothing trained yet) is an error.
//
// A leaf without samples (a split can send every sample one way) takes the
// histogram of the nearest ancestor whose subtree holds samples: with no samples
// of its own, what its ancestor saw is the best guide a walker has there. A
// walker told to stay put instead would sit still, scatter by nothing and win
// the detector's search wherever it happened to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/leaf_histogram.h"
#include "formats/node_file_messages.h"

namespace tree_packing {

struct PackedNode {
    std::string name;
    bool isLeaf = false;
    ProbePair probe;                    // split nodes
    std::unique_ptr<PackedNode> left;   // split nodes: suffix "0"
    std::unique_ptr<PackedNode> right;  // split nodes: suffix "1"
    LeafHistogram leaf;                 // leaves
};

struct PackedTreeStats {
    int64_t splitNodes = 0;
    int64_t leaves = 0;
    int64_t emptyLeaves = 0;  // leaves that borrowed an ancestor's histogram
    int64_t samples = 0;
    int maxDepth = 0;
    int32_t treeBytes = 0;  // length of the tree file written
};

// Reads the tree under `nodeDir`. Returns false with a one-line message naming
// the node on any fault.
bool readNodeTree(const std::string& nodeDir, PackedNode& root, PackedTreeStats& stats,
                  std::string& error);

// The tree file's bytes (formats/tree_file.h): node records in preorder, split
// records flagged '0', each leaf's trailer its sample count as int64.
std::vector<unsigned char> encodeTree(const PackedNode& root);

// Reads the tree under nodeDir and writes base.bin and base_size.bin, both
// complete or neither replaced. Returns false with a one-line message.
bool writePackedTree(const std::string& nodeDir, const std::string& base, PackedTreeStats& stats,
                     std::string& error);

}  // namespace tree_packing
