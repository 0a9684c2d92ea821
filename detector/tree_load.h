// Loading the detector's trees from their tree files and size files. Nothing
// here prints: faults come back as one line naming the file, and a caller that
// reports progress is told of each stage as it is reached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "detector/tree.h"

struct WalkerSearch;

enum class TreeLoadStage {
    Reading,     // about to read the size file
    LengthRead,  // the size file gave `length` (not yet checked)
    BytesRead,   // the tree file's bytes are in; the nodes are built next
};
using TreeLoadObserver = std::function<void(TreeLoadStage stage, int32_t length)>;

// Builds a tree from a tree file's bytes; consumed (when given) receives the
// bytes its records take. Returns "" or the fault, without a file name.
std::string parseTree(const uint8_t* data, int32_t length, Tree& tree, int32_t* consumed = nullptr);

// Reads the tree file whose byte length the size file holds and builds its
// nodes into tree.root. Returns "" or the fault as "<file>: <what>"; tree.root
// is then empty.
std::string loadTree(Tree& tree, const std::string& treePath, const std::string& sizePath,
                     const TreeLoadObserver& observer = {});

struct TreeFilePaths {
    std::string tree;
    std::string size;
};

// The files of the two trees in dir: h00.bin, h00_size.bin, h01.bin, h01_size.bin
// ("" : the names alone, relative to the working directory).
std::array<TreeFilePaths, 2> treeFilesIn(const std::string& dir);

// Loads tree k of search from files[k], for k = 0 then 1, and sets the tree
// count to 2. Stops at the first fault and returns it ("" when both load).
std::string loadTrees(WalkerSearch& search, const std::array<TreeFilePaths, 2>& files,
                      const TreeLoadObserver& observer = {});
