// ferrowin: finds the landmark in ct_001 with the trees h00 and h01, prints it
// and shows it slice by slice.
#include <cstdio>
#include <memory>
#include <new>

#include "detector/volume.h"
#include "detector/walker_search.h"

namespace {

int run() {
    Volume volume;
    WalkerSearch search;
    volume.search = &search;
    search.treeCount = 2;

    search.trees[0] = std::make_unique<Tree>();
    if (!search.loadTree(*search.trees[0], "h00.bin", "h00_size.bin")) return 1;
    search.trees[1] = std::make_unique<Tree>();
    if (!search.loadTree(*search.trees[1], "h01.bin", "h01_size.bin")) return 1;

    std::printf("loading test volume...\n");
    std::snprintf(sizeFileName, sizeof sizeFileName, "%s", "ct_001_size.bin");
    std::snprintf(voxelFileName, sizeof voxelFileName, "%s", "ct_001.bin");
    if (!volume.load()) return 1;

    // The labels keep the normalised intensities from before denoising.
    volume.labels.assign(volume.voxels.begin(), volume.voxels.end());
    volume.denoise();

    search.dimX = volume.dimX;
    search.dimY = volume.dimY;
    search.dimZ = volume.dimZ;
    search.voxels = volume.voxels.data();
    const LandmarkPos pos = search.findLandmark();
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
