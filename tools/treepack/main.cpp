// treepack: converts the trainer's node files into a detector tree file and its
// size file.
#include <cstdio>
#include <string>

#include "formats/packed_tree.h"
#include "tools/toolio/command_line.h"

using namespace tree_packing;

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: treepack NODE_DIR OUT_BASE\n"
                 "Reads the trainer's node files (0.parameter, 00.info, ...) from NODE_DIR and\n"
                 "writes the detector's tree file OUT_BASE.bin and its size file\n"
                 "OUT_BASE_size.bin (for example OUT_BASE = data/h00 gives data/h00.bin and\n"
                 "data/h00_size.bin). Existing files are replaced only when both are complete.\n");
}

// Prints the message with the program prefix to stderr and returns 1, the status for a failed
// conversion; wrong arguments return 2 instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "treepack: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Exit status is 0 after help or success, 2 for wrong arguments and 1 when writePackedTree fails.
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

    PackedTreeStats stats;
    std::string error;
    if (!writePackedTree(nodeDir, base, stats, error)) return fail(error);

    // The printed names are built the same way as in the usage text: base plus ".bin" and base
    // plus "_size.bin".
    std::printf("treepack: %s -> %s (%d bytes) and %s\n", nodeDir.c_str(), (base + ".bin").c_str(),
                stats.treeBytes, (base + "_size.bin").c_str());
    std::printf("  %lld split nodes, %lld leaves, depth %d, %lld samples",
                (long long)stats.splitNodes, (long long)stats.leaves, stats.maxDepth,
                (long long)stats.samples);
    // The empty-leaf count appears only when nonzero, so the common summary stays one short line.
    if (stats.emptyLeaves > 0)
        std::printf(", %lld empty leaves (given their nearest ancestor's histogram)",
                    (long long)stats.emptyLeaves);
    std::printf("\n");
    return 0;
}
