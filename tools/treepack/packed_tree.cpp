/*
 * Rebuilds the trainer's binary tree from its node directory and encodes it as bytes. Node names
 * encode the shape: the root is "0" and a node's children append "0" and "1". TreeReader::read
 * walks depth-first, requiring exactly one of a split file or a sample file per node, and sums the
 * sample directions of each subtree in DirectionBins so that leaves without samples can be given
 * the bins of an ancestor whose subtree has some. encodeNode then writes the same tree in
 * pre-order, every number little-endian.
 */
#include "tools/treepack/packed_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace treepack {

namespace {

// Absent is a normal outcome; Faulty means a message has been put in the caller's error string.
enum class Presence { Absent, Present, Faulty };

// Whether `path` names a regular file; anything else in its place is a fault.
Presence filePresence(const std::string& path, std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR also counts as absent, e.g. when a component of the path is a file rather than a
        // directory.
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
    // References to readNodeTree's stats and error, which read updates as it walks.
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
        // Depth is recorded before the checks below, so a node that fails can still raise
        // maxDepth.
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
            node.leaf = makeLeafHistogram(bins, bins.samples);
            ++stats.leaves;
            stats.samples += bins.samples;
            // An empty leaf keeps the histogram of its empty bins for now and waits in pending for
            // an ancestor whose bins hold samples.
            if (samples.empty()) pending.push_back(&node);
            return true;
        }

        if (!readSplitFile(splitPath, node.probe, message)) return fail(name, message);
        node.isLeaf = false;
        ++stats.splitNodes;
        node.left = std::make_unique<PackedNode>();
        node.left->name = name + "0";
        node.right = std::make_unique<PackedNode>();
        node.right->name = name + "1";
        // Each child fills fresh bins that are then summed into this node's, so bins carries every
        // sample of the subtree upward to the caller.
        DirectionBins leftBins, rightBins;
        if (!read(*node.left, depth + 1, leftBins, pending)) return false;
        if (!read(*node.right, depth + 1, rightBins, pending)) return false;
        bins.add(leftBins);
        bins.add(rightBins);
        // The first split whose subtree holds a sample gives its bins to every queued empty leaf;
        // e.g. an empty leaf "010" beside "011" with samples is filled at "01", and if "011" is
        // empty too, both wait for "0".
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

// Writes the low width bytes of value, least significant first; e.g. 0x01020304 with width 4 gives
// 04 03 02 01.
void putBytes(std::vector<unsigned char>& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void putInt32(std::vector<unsigned char>& out, int32_t v) {
    putBytes(out, static_cast<uint32_t>(v), 4);
}
// memcpy copies the float's bit pattern, so the value, including the sign of a zero, is written
// exactly.
void putFloat(std::vector<unsigned char>& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putBytes(out, bits, 4);
}
void putDouble(std::vector<unsigned char>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putBytes(out, bits, 8);
}

void encodeNode(const PackedNode& node, std::vector<unsigned char>& out) {
    // Recursion depth is bounded by the length of node names on disk.
    if (!node.isLeaf) {
        // Split record: '0', six int32 offsets and the float threshold, then the whole left
        // subtree followed by the right.
        out.push_back('0');
        const ProbePair& p = node.probe;
        for (int32_t v : {p.x1, p.y1, p.z1, p.x2, p.y2, p.z2})
            putInt32(out, v);
        putFloat(out, p.threshold);
        encodeNode(*node.left, out);
        encodeNode(*node.right, out);
        return;
    }
    const auto& entries = node.leaf.entries;
    // Leaf record: '1', the entry count, then every dx, every dy and every dz as doubles, every
    // count as int32, and an 8-byte trailer; e.g. 3 entries take 1 + 4 + 3 * 28 + 8 = 97 bytes.
    out.push_back('1');
    putInt32(out, static_cast<int32_t>(entries.size()));
    for (const auto& e : entries)
        putDouble(out, e.dx);
    for (const auto& e : entries)
        putDouble(out, e.dy);
    for (const auto& e : entries)
        putDouble(out, e.dz);
    for (const auto& e : entries)
        putInt32(out, e.count);
    putBytes(out, static_cast<uint64_t>(node.leaf.trailer), 8);
}

}  // namespace

bool readNodeTree(const std::string& nodeDir, PackedNode& root, PackedTreeStats& stats,
                  std::string& error) {
    // Stats are reset so counts from an earlier call do not accumulate.
    stats = PackedTreeStats{};
    std::error_code ec;
    if (!std::filesystem::is_directory(nodeDir, ec)) {
        error = nodeDir + " is not a directory";
        return false;
    }
    TreeReader reader{nodeDir, stats, error};
    // The root is named "0", so its files are 0.parameter or 0.info in nodeDir.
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

}  // namespace treepack
