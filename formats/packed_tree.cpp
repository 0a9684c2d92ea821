/*
 * Builds a PackedNode tree from a directory of trainer node files and encodes it as a tree file.
 * TreeReader recurses from root "0" and classifies each node by which of its two files exist,
 * filling the shared stats and error. Each call sums its subtree's samples into direction bins,
 * which become leaf histograms. Empty leaves wait in a pending list until an ancestor with samples
 * lends them its bins. writePackedTree reads the tree, encodes it in preorder and writes both
 * output files through AtomicOutput.
 */
#include "formats/packed_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "formats/atomic_output.h"
#include "formats/tree_file.h"

namespace tree_packing {

namespace {

enum class Presence { Absent, Present, Faulty };

// Whether `path` names a regular file; anything else in its place is a fault.
Presence filePresence(const std::string& path, std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // ENOENT or ENOTDIR means no file, which is how a node's kind is told. Any other stat
        // failure, such as EACCES, is a fault.
        if (errno == ENOENT || errno == ENOTDIR) return Presence::Absent;
        error = "cannot inspect " + path + ": " + std::strerror(errno);
        return Presence::Faulty;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        return Presence::Faulty;
    }
    return Presence::Present;
}

struct TreeReader {
    std::filesystem::path dir;
    PackedTreeStats& stats;
    std::string& error;

    bool fail(const std::string& node, const std::string& message) {
        error = "node " + node + ": " + message;
        return false;
    }

    // Fills `node` and adds the direction bins of every sample below it to the
    // empty `bins`.
    // Empty leaves of the subtree are queued in `pending` until an ancestor
    // with samples can lend them its bins.
    bool read(PackedNode& node, int depth, DirectionBins& bins, std::vector<PackedNode*>& pending) {
        const std::string& name = node.name;
        std::string splitPath = (dir / (name + ".parameter")).string();
        std::string samplePath = (dir / (name + ".info")).string();
        std::string message;
        Presence split = filePresence(splitPath, message);
        if (split == Presence::Faulty) return fail(name, message);
        Presence leaf = filePresence(samplePath, message);
        if (leaf == Presence::Faulty) return fail(name, message);
        // Depth counts from 0 at the root and is recorded before the node's files are checked.
        if (depth > stats.maxDepth) stats.maxDepth = depth;

        if (split == Presence::Present && leaf == Presence::Present)
            return fail(name,
                        "has both a split file and a sample file (a damaged tree, or the "
                        "trainer is still working on this node)");
        if (split == Presence::Absent && leaf == Presence::Absent) {
            if (name == "0")
                return fail(name,
                            "the root has neither a split file nor a sample file: "
                            "nothing has been trained in " +
                                dir.string());
            return fail(name, "missing: its parent is split but neither " + splitPath + " nor " +
                                  samplePath + " exists");
        }

        if (leaf == Presence::Present) {
            std::vector<NodeSample> samples;
            if (!readSampleFile(samplePath, samples, message)) return fail(name, message);
            node.isLeaf = true;
            for (const NodeSample& s : samples)
                bins.addSample(s.x, s.y, s.z);
            // The leaf's histogram is built from its own samples, with their count as the second
            // argument. An empty leaf gets one from empty bins here and is queued so that an
            // ancestor can replace it.
            node.leaf = makeLeafHistogram(bins, bins.samples);
            ++stats.leaves;
            stats.samples += bins.samples;
            if (samples.empty()) pending.push_back(&node);
            return true;
        }

        if (!readSplitFile(splitPath, node.probe, message)) return fail(name, message);
        node.isLeaf = false;
        ++stats.splitNodes;
        // Children are named by appending a digit, so node "01" has children "010" and "011".
        node.left = std::make_unique<PackedNode>();
        node.left->name = name + "0";
        node.right = std::make_unique<PackedNode>();
        node.right->name = name + "1";
        // Each child fills its own empty bins, and these are then summed, so bins covers this
        // node's whole subtree.
        DirectionBins leftBins, rightBins;
        if (!read(*node.left, depth + 1, leftBins, pending)) return false;
        if (!read(*node.right, depth + 1, rightBins, pending)) return false;
        bins.add(leftBins);
        bins.add(rightBins);
        // Deeper calls clear pending once their subtree has samples, so what remains has no nearer
        // ancestor with samples. Example: under root "0", "00" has 5 samples and "01" is empty. At
        // the root bins hold 5, "01" borrows them and emptyLeaves becomes 1. When bins hold no
        // samples, pending passes upward unchanged.
        if (bins.samples > 0 && !pending.empty()) {
            for (PackedNode* empty : pending) {
                empty->leaf = makeLeafHistogram(bins, 0);
                ++stats.emptyLeaves;
            }
            pending.clear();
        }
        return true;
    }
};

void encodeNode(const PackedNode& node, std::vector<unsigned char>& out) {
    // Recursion depth is bounded by the length of node names on disk.
    if (!node.isLeaf) {
        // The encoding is preorder: the split record, then the whole left subtree, then the right.
        appendSplitRecord(out, node.probe);
        encodeNode(*node.left, out);
        encodeNode(*node.right, out);
        return;
    }
    std::vector<LeafEntry> entries;
    entries.reserve(node.leaf.entries.size());
    // Histogram entries are copied into the tree file's LeafEntry form.
    for (const HistogramEntry& e : node.leaf.entries)
        entries.push_back({e.dx, e.dy, e.dz, e.count});
    appendLeafRecord(out, entries, static_cast<uint64_t>(node.leaf.trailer));
}

}  // namespace

bool readNodeTree(const std::string& nodeDir, PackedNode& root, PackedTreeStats& stats,
                  std::string& error) {
    // stats and root are reset, so a reused object starts from zero.
    stats = PackedTreeStats{};
    std::error_code ec;
    if (!std::filesystem::is_directory(nodeDir, ec)) {
        error = nodeDir + " is not a directory";
        return false;
    }
    TreeReader reader{nodeDir, stats, error};
    root = PackedNode{};
    root.name = "0";
    DirectionBins bins;
    std::vector<PackedNode*> pending;
    if (!reader.read(root, 0, bins, pending)) return false;
    // Only when the whole tree holds no sample: such leaves keep the single
    // entry (0, 0, 0) that makeLeafHistogram gives empty bins.
    stats.emptyLeaves += static_cast<int64_t>(pending.size());
    return true;
}

std::vector<unsigned char> encodeTree(const PackedNode& root) {
    std::vector<unsigned char> out;
    encodeNode(root, out);
    return out;
}

bool writePackedTree(const std::string& nodeDir, const std::string& base, PackedTreeStats& stats,
                     std::string& error) {
    PackedNode root;
    if (!readNodeTree(nodeDir, root, stats, error)) return false;
    const std::vector<unsigned char> bytes = encodeTree(root);
    // The size must fit the int32 treeBytes that treeSizeFileBytes takes.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        error = "the tree needs " + std::to_string(bytes.size()) +
                " bytes, more than a tree file can hold";
        return false;
    }
    stats.treeBytes = static_cast<int32_t>(bytes.size());
    const std::vector<uint8_t> sizeBytes = treeSizeFileBytes(stats.treeBytes);
    AtomicOutput tree(base + ".bin");
    AtomicOutput size(base + "_size.bin");
    // Short-circuit evaluation stops at the first failing step with error set. Neither commit runs
    // until both files are fully written and closed.
    return tree.open(error) && tree.write(bytes.data(), bytes.size(), error) && tree.close(error) &&
           size.open(error) && size.write(sizeBytes.data(), sizeBytes.size(), error) &&
           size.close(error) && tree.commit(error) && size.commit(error);
}

}  // namespace tree_packing
