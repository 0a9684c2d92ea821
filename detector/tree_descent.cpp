// Sending one voxel position down a tree.
#include "detector/walker_search.h"

namespace {

// A probe coordinate moved back onto the volume along its own axis.
int32_t clampAxis(int64_t v, int32_t size) {
    if (v < 0) v = 0;
    if (v >= size) v = size - 1;
    return static_cast<int32_t>(v);
}

}  // namespace

const TreeNode& WalkerSearch::descend(const Tree& tree, int32_t x, int32_t y, int32_t z) const {
    const TreeNode* node = tree.root.get();
    if (node->isLeaf) return *node;

    // Voxels are addressed with the volume's own sizes; for 512 x 512 slices
    // this is the fixed x + 512 y + 262144 z layout.
    auto voxelAt = [this](int32_t vx, int32_t vy, int32_t vz) {
        int64_t index = (static_cast<int64_t>(vz) * dimY + vy) * dimX + vx;
        return voxels[index];
    };

    const float centre = static_cast<float>(voxelAt(x, y, z));
    const float divisor = centre != 0.0f ? centre : 0.1f;

    while (!node->isLeaf) {
        const ProbePair& p = node->probe;
        // Sums in 64 bits so that no offset from a file can overflow; clamped
        // results equal those of 32-bit sums wherever those do not overflow.
        int32_t px1 = clampAxis(static_cast<int64_t>(x) + p.x1, dimX);
        int32_t py1 = clampAxis(static_cast<int64_t>(y) + p.y1, dimY);
        int32_t pz1 = clampAxis(static_cast<int64_t>(z) + p.z1, dimZ);
        int32_t px2 = clampAxis(static_cast<int64_t>(x) + p.x2, dimX);
        int32_t py2 = clampAxis(static_cast<int64_t>(y) + p.y2, dimY);
        int32_t pz2 = clampAxis(static_cast<int64_t>(z) + p.z2, dimZ);
        int32_t difference = static_cast<int32_t>(voxelAt(px1, py1, pz1)) - voxelAt(px2, py2, pz2);
        float feature = static_cast<float>(difference) / divisor;
        node = feature < p.threshold ? node->left.get() : node->right.get();
    }
    return *node;
}
