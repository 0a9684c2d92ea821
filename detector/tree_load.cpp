// Reading a tree from its size file and its preorder tree file.
#include "detector/tree_load.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "detector/walker_search.h"

namespace {

std::string fault(const std::string& path, const std::string& what) {
    return path + ": " + what;
}

// Reads the node at the reader's position and, for a split, its subtrees.
std::string parseNode(TreeRecordReader& reader, TreeNode& node, int depth) {
    // The root is depth 1; a node nested past kMaxTreeDepth is refused before anything more is
    // read, which keeps the recursion bounded.
    if (depth > kMaxTreeDepth) {
        char line[96];
        std::snprintf(line, sizeof line, "node at byte %d nests deeper than %d levels",
                      static_cast<int>(reader.position()), kMaxTreeDepth);
        return line;
    }
    // reader.read fills either the probe or the leaf and moves past the record; a fault or a leaf
    // ends this node, while a split goes on to its left subtree and then its right, the preorder
    // in which the file stores them.
    std::string error = reader.read(node.isLeaf, node.probe, node.leaf);
    if (!error.empty() || node.isLeaf) return error;
    node.left = std::make_unique<TreeNode>();
    node.right = std::make_unique<TreeNode>();
    error = parseNode(reader, *node.left, depth + 1);
    if (!error.empty()) return error;
    return parseNode(reader, *node.right, depth + 1);
}

}  // namespace

// consumed gets the reader's position even after a fault, so it shows where parsing stopped; a
// failed parse leaves tree.root empty.
std::string parseTree(const uint8_t* data, int32_t length, Tree& tree, int32_t* consumed) {
    TreeRecordReader reader(data, length);
    tree.root = std::make_unique<TreeNode>();
    std::string error = parseNode(reader, *tree.root, 1);
    if (consumed != nullptr) *consumed = reader.position();
    if (!error.empty()) tree.root.reset();
    return error;
}

std::string loadTree(Tree& tree, const std::string& treePath, const std::string& sizePath,
                     const TreeLoadObserver& observer) {
    // Cleared first so that every early return leaves tree.root empty.
    tree.root.reset();
    auto tell = [&](TreeLoadStage stage, int32_t length) {
        if (observer) observer(stage, length);
    };
    tell(TreeLoadStage::Reading, 0);

    std::FILE* file = std::fopen(sizePath.c_str(), "rb");
    if (file == nullptr) return fault(sizePath, "cannot open the tree size file");
    uint8_t sizeBytes[4];
    const size_t sizeGot = std::fread(sizeBytes, 1, sizeof sizeBytes, file);
    std::fclose(file);
    int32_t length = 0;
    // parseTreeLength is given sizeGot, the number of bytes actually read, not the buffer's size.
    std::string error = parseTreeLength(sizeBytes, sizeGot, length);
    if (!error.empty()) return fault(sizePath, error);

    // The observer sees the length before its sign is checked.
    tell(TreeLoadStage::LengthRead, length);
    if (length < 0) {
        return fault(sizePath, "tree length " + std::to_string(length) + " is negative");
    }

    file = std::fopen(treePath.c_str(), "rb");
    if (file == nullptr) return fault(treePath, "cannot open the tree file");
    // Compare the file's length before allocating, so that a short file never
    // costs a buffer of the length the size file claims.
    long fileBytes = -1;
    // If seeking or telling fails, fileBytes stays -1, this comparison is skipped, and the fread
    // count catches a short file.
    if (std::fseek(file, 0, SEEK_END) == 0) fileBytes = std::ftell(file);
    std::rewind(file);
    auto shortFile = [&](long long held) {
        return fault(treePath, "tree file holds " + std::to_string(held) +
                                   " bytes, fewer than the " + std::to_string(length) +
                                   " its size file gives");
    };
    if (fileBytes >= 0 && fileBytes < length) {
        std::fclose(file);
        return shortFile(fileBytes);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) return shortFile(static_cast<long long>(got));

    tell(TreeLoadStage::BytesRead, length);
    error = parseTree(bytes.data(), length, tree);
    return error.empty() ? "" : fault(treePath, error);
}

std::array<TreeFilePaths, 2> treeFilesIn(const std::string& dir) {
    const std::string prefix = dir.empty() ? "" : dir + "/";
    // An empty dir gives the bare names such as "h00.bin"; "data" gives "data/h00.bin" and
    // "data/h00_size.bin".
    return {{{prefix + "h00.bin", prefix + "h00_size.bin"},
             {prefix + "h01.bin", prefix + "h01_size.bin"}}};
}

std::string loadTrees(WalkerSearch& search, const std::array<TreeFilePaths, 2>& files,
                      const TreeLoadObserver& observer) {
    // Each slot gets a fresh Tree before it loads; if tree 1 fails, tree 0 stays loaded with
    // treeCount at 2, and treesToWalk skips tree 1 because its root is empty.
    search.treeCount = 2;
    for (size_t k = 0; k < files.size(); ++k) {
        search.trees[k] = std::make_unique<Tree>();
        std::string error = loadTree(*search.trees[k], files[k].tree, files[k].size, observer);
        if (!error.empty()) return error;
    }
    return "";
}
