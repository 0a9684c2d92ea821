// ferrowin: finds the landmark in ct_001 with the trees h00 and h01, prints it
// and shows it slice by slice.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "detector/denoise.h"
#include "detector/tree_load.h"
#include "detector/volume.h"
#include "detector/walker_search.h"
#include "platform/clock.h"

namespace {

void reportTreeStage(TreeLoadStage stage, int32_t length) {
    switch (stage) {
        case TreeLoadStage::Reading:
            std::cout << "READING TREE" << std::endl;
            break;
        case TreeLoadStage::LengthRead:
            std::cout << length << std::endl;
            break;
        case TreeLoadStage::BytesRead:
            std::cout << "Tree Loaded. structing now." << std::endl;
            break;
    }
}

void reportVolumeStage(const Volume& volume, VolumeLoadStage stage) {
    switch (stage) {
        case VolumeLoadStage::ReadingSize:
            std::printf("\treading size...");
            break;
        case VolumeLoadStage::SizeRead:
            std::printf("OK\n\t\t [%d, %d, %d]\n", volume.dimX, volume.dimY, volume.dimZ);
            break;
        case VolumeLoadStage::ReadingVoxels:
            std::printf("\treading voxels...");
            break;
        case VolumeLoadStage::VoxelsRead:
            std::printf("OK\n\tnormalizing...");
            break;
        case VolumeLoadStage::Normalized:
            std::printf("OK\n");
            break;
    }
}

// The one line that says why the run stops.
int stop(const std::string& fault) {
    std::printf("%s\n", fault.c_str());
    std::fflush(stdout);
    return 1;
}

int run() {
    Volume volume;
    WalkerSearch search;
    std::printf("loading Tree...\n");
    std::string fault = loadTrees(search, treeFilesIn(""), reportTreeStage);
    if (!fault.empty()) return stop(fault);

    std::printf("loading test volume...\n");
    fault = volume.load("ct_001_size.bin", "ct_001.bin",
                        [&volume](VolumeLoadStage stage) { reportVolumeStage(volume, stage); });
    if (!fault.empty()) return stop(fault);

    // The labels keep the normalised intensities from before denoising.
    volume.labels.assign(volume.voxels.begin(), volume.voxels.end());
    denoiseVoxelsFast(
        volume.dimX, volume.dimY, volume.dimZ, volume.voxels.data(),
        [](int k, int iterations) { std::printf("denoise %i/%i \n", k, iterations); });

    search.dimX = volume.dimX;
    search.dimY = volume.dimY;
    search.dimZ = volume.dimZ;
    search.voxels = volume.voxels.data();
    std::printf("\n");
    const LandmarkPos pos = search.findLandmark(platform::clockSeed()).pos;
    std::printf("\nLandmark_Pos: ( %3d, %3d, %3d )\n\n", pos.x, pos.y, pos.z);
    std::fflush(stdout);  // the result stands before the viewer waits on the user

    volume.markLandmark(pos);
    volume.showSlices();
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::printf("\nferrowin: out of memory\n");
        return 1;
    }
}
