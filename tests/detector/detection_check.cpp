// Runs detectLandmark on the trees and the volume of a working directory with
// a given seed and prints the landmark line as ferrowin does.
// Usage: detection_check DIR SEED
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "detector/detection.h"
#include "detector/tree_load.h"
#include "formats/raw_volume.h"

// Every failure prints one line on stderr and returns 2; only a full detection returns 0.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: detection_check DIR SEED\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Base-10 parse with no error check; text that does not start with a digit gives seed 0.
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));

    WalkerSearch search;
    // An empty string means every tree loaded; anything else is the message to print.
    const std::string fault = loadTrees(search, treeFilesIn(dir));
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return 2;
    }
    VolumeDims dims;
    VolumeFileFault fileFault;
    // Both the returned size fault and the file fault must be None; either one alone rejects the
    // size file.
    if (readVolumeSizeFile(dir + "/ct_001_size.bin", dims, fileFault) != VolumeSizeFault::None ||
        fileFault != VolumeFileFault::None) {
        std::fprintf(stderr, "%s/ct_001_size.bin: unusable\n", dir.c_str());
        return 2;
    }
    std::unique_ptr<int16_t[]> raw;
    int64_t held = 0;
    // The voxel file must hold the count that the size file declares; held is filled by the call
    // and not used afterwards.
    if (readVoxelFile(dir + "/ct_001.bin", static_cast<int32_t>(dims.count()), raw, held) !=
        VolumeFileFault::None) {
        std::fprintf(stderr, "%s/ct_001.bin: unusable\n", dir.c_str());
        return 2;
    }
    const Detection found =
        detectLandmark(search, raw.get(), dims.dimX, dims.dimY, dims.dimZ, seed);
    // Each coordinate is padded to three characters, so output can be compared line for line.
    std::printf("Landmark_Pos: ( %3d, %3d, %3d )\n", found.pos.x, found.pos.y, found.pos.z);
    std::printf("tree %d variance %.17g\n", found.tree, found.variance);
    return 0;
}
