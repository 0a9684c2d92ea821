// Grows a tree through the trainer library from a file of 40 raw crops (the
// trainer program's training-set file), for comparison with the program.
// Usage: grow_from_crops VOXEL50_H1 TREE_DIR SEED LOG [CANCEL_AFTER_PASS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/crop_set.h"
#include "trainer/tree_training.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: grow_from_crops VOXEL50_H1 TREE_DIR SEED LOG [CANCEL_AFTER]\n");
        return 2;
    }
    CropSet crops;
    std::string error = allocateCropSet(crops, kTrainingImages);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!error.empty() || in == nullptr ||
        std::fread(crops.voxels.get(), 1, kTrainingSetBytes, in) != size_t(kTrainingSetBytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    std::FILE* log = std::fopen(argv[4], "w");
    if (log == nullptr) return 1;
    TreeGrowthOptions options;
    options.seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    options.log = log;
    int passes = 0;
    const int cancelAfter = argc == 6 ? std::atoi(argv[5]) : -1;
    options.progress = [&](int pass) { passes = pass; };
    options.cancelled = [&] { return cancelAfter >= 0 && passes >= cancelAfter; };
    const TreeGrowthResult result = growTreeFromCrops(crops, argv[2], options);
    std::fclose(log);
    std::printf("passes %d status %d %s\n", passes, static_cast<int>(result.status),
                result.error.c_str());
    return result.ok() ? 0 : result.status == TreeGrowthStatus::kCancelled ? 3 : 1;
}
