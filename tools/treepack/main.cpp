// treepack: converts the trainer's node files into a detector tree file and its
// size file.
#include <cstdio>
#include <string>

#include "formats/atomic_output.h"
#include "formats/tree_file.h"
#include "tools/toolio/command_line.h"
#include "tools/treepack/packed_tree.h"

using namespace treepack;

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: treepack NODE_DIR OUT_BASE\n"
                 "Reads the trainer's node files (0.parameter, 00.info, ...) from NODE_DIR and\n"
                 "writes the detector's tree file OUT_BASE.bin and its size file\n"
                 "OUT_BASE_size.bin (for example OUT_BASE = data/h00 gives data/h00.bin and\n"
                 "data/h00_size.bin). Existing files are replaced only when both are complete.\n");
}

int fail(const std::string& message) {
    std::fprintf(stderr, "treepack: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        printUsage(stdout);
        return 0;
    }
    if (!hasArguments(argc, argv, 2)) {
        printUsage(stderr);
        return 2;
    }
    const std::string nodeDir = argv[1];
    const std::string base = argv[2];

    PackedNode root;
    PackedTreeStats stats;
    std::string error;
    if (!readNodeTree(nodeDir, root, stats, error)) return fail(error);

    std::vector<unsigned char> bytes = encodeTree(root);
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return fail("the tree needs " + std::to_string(bytes.size()) +
                    " bytes, more than a tree file can hold");
    const int32_t length = static_cast<int32_t>(bytes.size());
    const std::vector<uint8_t> sizeBytes = treeSizeFileBytes(length);

    AtomicOutput tree(base + ".bin");
    AtomicOutput size(base + "_size.bin");
    if (!tree.open(error) || !tree.write(bytes.data(), bytes.size(), error) || !tree.close(error) ||
        !size.open(error) || !size.write(sizeBytes.data(), sizeBytes.size(), error) ||
        !size.close(error) || !tree.commit(error) || !size.commit(error))
        return fail(error);

    std::printf("treepack: %s -> %s (%d bytes) and %s\n", nodeDir.c_str(), tree.finalPath().c_str(),
                length, size.finalPath().c_str());
    std::printf("  %lld split nodes, %lld leaves, depth %d, %lld samples",
                (long long)stats.splitNodes, (long long)stats.leaves, stats.maxDepth,
                (long long)stats.samples);
    if (stats.emptyLeaves > 0)
        std::printf(", %lld empty leaves (given their nearest ancestor's histogram)",
                    (long long)stats.emptyLeaves);
    std::printf("\n");
    return 0;
}
