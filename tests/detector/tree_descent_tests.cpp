#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detector/walker_search.h"

namespace {

std::unique_ptr<TreeNode> leafNode(int32_t id) {
    auto node = std::make_unique<TreeNode>();
    node->isLeaf = true;
    node->leaf.entryCount = id;  // names the leaf for the test
    return node;
}

// One split whose left leaf is 1 and right leaf 2.
Tree oneSplit(ProbePair probe) {
    Tree tree;
    tree.root = std::make_unique<TreeNode>();
    tree.root->probe = probe;
    tree.root->left = leafNode(1);
    tree.root->right = leafNode(2);
    return tree;
}

// 8 x 6 x 5 voxels, each holding its own index + 1, so that every voxel read
// gives a different value.
struct NumberedVolume {
    std::vector<uint8_t> voxels;
    WalkerSearch search;
    NumberedVolume() {
        for (int i = 0; i < 8 * 6 * 5; ++i)
            voxels.push_back(static_cast<uint8_t>(i + 1));
        search.dimX = 8;
        search.dimY = 6;
        search.dimZ = 5;
        search.voxels = voxels.data();
    }
    static int value(int x, int y, int z) { return (z * 6 + y) * 8 + x + 1; }
};

int32_t leafReached(const WalkerSearch& s, const Tree& t, int x, int y, int z) {
    return s.descend(t, x, y, z).leaf.entryCount;
}

TEST(TreeDescent, LeafRootReadsNoVoxel) {
    WalkerSearch s;  // no volume at all
    s.dimX = s.dimY = s.dimZ = 1;
    Tree tree;
    tree.root = leafNode(7);
    EXPECT_EQ(leafReached(s, tree, 0, 0, 0), 7);
}

// Each probe reads the nearest border voxel along each axis on its own: the
// feature equals the one of the expected voxels exactly, so a threshold at it
// goes right and one just above it goes left.
TEST(TreeDescent, ProbesClampPerAxisAndEqualFeatureGoesRight) {
    struct Case {
        int x, y, z;
        ProbePair probe;
        int probe1[3], probe2[3];
    } cases[] = {
        {3, 2, 2, {-10, 0, 0, 0, 0, 0, 0}, {0, 2, 2}, {3, 2, 2}},
        {6, 2, 2, {7, 0, 0, 0, 0, 0, 0}, {7, 2, 2}, {6, 2, 2}},
        {3, 1, 2, {1, -5, 0, 0, 1, 0, 0}, {4, 0, 2}, {3, 2, 2}},
        {3, 4, 1, {0, 9, -3, -1, 0, 9, 0}, {3, 5, 0}, {2, 4, 4}},
        {0, 0, 4, {-2, -2, 2, 2, 2, -2, 0}, {0, 0, 4}, {2, 2, 2}},
    };
    NumberedVolume v;
    for (const Case& c : cases) {
        const float centre = static_cast<float>(NumberedVolume::value(c.x, c.y, c.z));
        const int i1 = NumberedVolume::value(c.probe1[0], c.probe1[1], c.probe1[2]);
        const int i2 = NumberedVolume::value(c.probe2[0], c.probe2[1], c.probe2[2]);
        const float feature = static_cast<float>(i1 - i2) / centre;
        ProbePair p = c.probe;
        p.threshold = feature;
        EXPECT_EQ(leafReached(v.search, oneSplit(p), c.x, c.y, c.z), 2) << c.x << c.y << c.z;
        p.threshold = std::nextafter(feature, 1e9f);
        EXPECT_EQ(leafReached(v.search, oneSplit(p), c.x, c.y, c.z), 1) << c.x << c.y << c.z;
    }
}

TEST(TreeDescent, CentreOfZeroDividesByOneTenth) {
    struct Case {
        uint8_t centre, first, second;
        float feature;
    } cases[] = {
        {0, 3, 0, 30.0f},
        {0, 0, 255, -2550.0f},
        {255, 255, 0, 1.0f},
        {0, 9, 9, 0.0f},
    };
    for (const Case& c : cases) {
        // x = 0 centre, x = 1 first probe, x = 2 second probe.
        std::vector<uint8_t> voxels = {c.centre, c.first, c.second};
        WalkerSearch s;
        s.dimX = 3;
        s.dimY = s.dimZ = 1;
        s.voxels = voxels.data();
        EXPECT_EQ(leafReached(s, oneSplit({1, 0, 0, 2, 0, 0, c.feature}), 0, 0, 0), 2);
        EXPECT_EQ(
            leafReached(s, oneSplit({1, 0, 0, 2, 0, 0, std::nextafter(c.feature, 1e9f)}), 0, 0, 0),
            1);
    }
}

TEST(TreeDescent, DescendsSeveralLevels) {
    // Root sends voxels brighter ahead in x right; its right child tests y.
    NumberedVolume v;
    Tree tree = oneSplit({1, 0, 0, 0, 0, 0, 0.0f});
    tree.root->right = std::make_unique<TreeNode>();
    tree.root->right->probe = {0, 0, 0, 0, 1, 0, 0.0f};  // feature < 0 along y
    tree.root->right->left = leafNode(3);
    tree.root->right->right = leafNode(4);
    EXPECT_EQ(leafReached(v.search, tree, 2, 2, 2), 3);
    EXPECT_EQ(leafReached(v.search, tree, 2, 5, 2), 4);  // y + 1 clamps to 5: feature 0
}

}  // namespace
