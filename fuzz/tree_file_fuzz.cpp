// The detector's tree loader on a hostile tree file and size file, then a few
// walker steps through the loaded tree on a small volume.
//
// Input: a mode byte, then the tree file. With an even mode byte the size file
// holds the tree file's true length; with an odd one the next 4 bytes are the
// size file as they stand (any length, negative or beyond the file).
#include <cstring>

#include "detector/tree_load.h"
#include "detector/walker_search.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    if (size < 1) return 0;
    const bool rawSize = (data[0] & 1) != 0;
    data += 1;
    size -= 1;

    uint8_t sizeBytes[4] = {0, 0, 0, 0};
    size_t sizeFileBytes = 4;
    if (rawSize) {
        sizeFileBytes = size < 4 ? size : 4;  // a short size file too
        std::memcpy(sizeBytes, data, sizeFileBytes);
        data += sizeFileBytes;
        size -= sizeFileBytes;
    } else {
        const int32_t length = static_cast<int32_t>(size);
        std::memcpy(sizeBytes, &length, 4);
    }
    fuzz::writeFile("t_size.bin", sizeBytes, sizeFileBytes);
    fuzz::writeFile("t.bin", data, size);

    static WalkerSearch* search = new WalkerSearch();
    Tree tree;
    const std::string fault = loadTree(tree, "t.bin", "t_size.bin");
    if (!fault.empty()) {
        fuzz::require(tree.root == nullptr, "a failed load leaves no tree");
        fuzz::require(fault.rfind("t.bin: ", 0) == 0 || fault.rfind("t_size.bin: ", 0) == 0,
                      "a fault names its file");
        return 0;
    }
    fuzz::require(tree.root != nullptr, "a successful load yields a root");

    // A few steps of a walker: descend, draw an entry, move.
    static uint8_t voxels[5 * 4 * 3];
    for (size_t i = 0; i < sizeof voxels; ++i)
        voxels[i] = static_cast<uint8_t>(i * 37);
    search->dimX = 5;
    search->dimY = 4;
    search->dimZ = 3;
    search->voxels = voxels;
    int32_t x = 2, y = 1, z = 1;
    for (int step = 0; step < 16; ++step) {
        const LeafHistogram& leaf = search->descend(tree, x, y, z).leaf;
        const int32_t j = drawLeafEntry(leaf, step * 2053 % 32768);
        fuzz::require(j >= -1 && j < leaf.entryCount, "drawn entry lies in the leaf");
        if (j >= 0) {
            x = moveCoordinate(leaf.dx[j], x, 0, search->dimX);
            y = moveCoordinate(leaf.dy[j], y, 0, search->dimY);
            z = moveCoordinate(leaf.dz[j], z, 0, search->dimZ);
        }
        fuzz::require(x >= 0 && x < 5 && y >= 0 && y < 4 && z >= 0 && z < 3,
                      "walker stays inside the volume");
    }
    return 0;
}
