/*
 * Checks the treepack command, which packs a directory of trained node files into a binary tree
 * file and a size file that the detector's loader reads back. Node files are named by their path
 * from the root: "0" is the root, and each further 0 or 1 picks the left or right child. A
 * .parameter file holds a split's probe offsets and threshold, and an .info file holds a leaf's
 * samples. Each test writes such files, runs the command, then either loads the result and checks
 * every node, or for damaged input checks the message and that the output directory is unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "detector/tree_load.h"
#include "support/leaf_draws.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::CommandResult;
using test_support::drawsPerEntry;
using test_support::expectDrawableLeaf;
using test_support::TempDir;

// Runs the built binary through the shell with both paths in single quotes. From the base path it
// writes base.bin and base_size.bin, and the result carries the exit status and printed output.
CommandResult runTreepack(const fs::path& nodeDir, const fs::path& base) {
    return test_support::runCommand(std::string(TREEPACK_PATH) + " '" + nodeDir.string() + "' '" +
                                    base.string() + "'");
}

// Builds .info text: the sample count, a fixed second field that these checks never read, then
// image, x, y and z for each sample. For example, {{0, 0, 80, 40}} gives "1 0.123456 0 0 80 40 ".
std::string sampleFile(const std::vector<std::array<int, 4>>& samples) {
    std::ostringstream text;
    text << samples.size() << " 0.123456 ";
    for (const auto& s : samples)
        text << s[0] << ' ' << s[1] << ' ' << s[2] << ' ' << s[3] << ' ';
    return text.str();
}

// Root split, left leaf, right split whose right child is an empty leaf.
void writeSmallTree(const TempDir& dir) {
    // The field order is x1 y1 z1 x2 y2 z2 threshold, as the root's checks below read them back.
    dir.write("0.parameter", "12 -3 5 -29 30 -14 0.512000");
    // Seen from the centre (80, 80, 40), the first two samples point along +x and the third along
    // -x, so the left leaf gets two entries.
    dir.write("00.info", sampleFile({{0, 0, 80, 40}, {1, 10, 80, 40}, {3, 159, 80, 40}}));
    dir.write("01.parameter", "-1 2 -3 4 -5 6 -3.999000");
    // From the centre, (80, 80, 0) points along +z, and the centre itself gives a zero vector. (0,
    // 0, 0) gives (80, 80, 40) / 120 = (2/3, 2/3, 1/3).
    dir.write("010.info", sampleFile({{4, 80, 80, 0}, {5, 80, 80, 40}, {5, 0, 0, 0}}));
    dir.write("011.info", "0 0.000000 ");
}

TEST(Treepack, RoundTripThroughTheDetectorsLoader) {
    TempDir dir;
    writeSmallTree(dir);
    CommandResult run = runTreepack(dir.path, dir.path / "h00");
    ASSERT_EQ(run.status, 0) << run.output;

    Tree tree;
    ASSERT_EQ(loadTree(tree, (dir.path / "h00.bin").string(), (dir.path / "h00_size.bin").string()),
              "");
    // The records take the whole file.
    std::ifstream in(dir.path / "h00.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Tree again;
    int32_t consumed = -1;
    // Parsing the raw bytes again checks that the reported consumption ends exactly at the file's
    // end, so no stray bytes follow the last record.
    ASSERT_EQ(parseTree(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()), again, &consumed),
              "");
    EXPECT_EQ(static_cast<size_t>(consumed), bytes.size());

    const TreeNode& root = *tree.root;
    ASSERT_FALSE(root.isLeaf);
    EXPECT_EQ(root.probe.x1, 12);
    EXPECT_EQ(root.probe.y1, -3);
    EXPECT_EQ(root.probe.z1, 5);
    EXPECT_EQ(root.probe.x2, -29);
    EXPECT_EQ(root.probe.y2, 30);
    EXPECT_EQ(root.probe.z2, -14);
    // Exact equality holds because "0.512000" parsed as a float rounds to the same value as the
    // literal 0.512f.
    EXPECT_EQ(root.probe.threshold, 0.512f);

    const TreeNode& left = *root.left;
    ASSERT_TRUE(left.isLeaf);
    // The trailer is 3 for both three-sample leaves here and 0 for the empty one.
    EXPECT_EQ(left.leaf.trailer, 3u);
    // (1,0,0) twice and (-1,0,0) once: two entries, drawn 2:1.
    ASSERT_EQ(left.leaf.entryCount, 2);
    expectDrawableLeaf(left.leaf, "00");
    std::map<double, int64_t> drawsByDx;
    std::vector<int64_t> draws = drawsPerEntry(left.leaf.counts);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(left.leaf.dy[j], 0.0);
        EXPECT_EQ(left.leaf.dz[j], 0.0);
        // Entries are keyed by dx, so the test does not depend on their order in the leaf.
        drawsByDx[left.leaf.dx[j]] = draws[j];
    }
    ASSERT_EQ(drawsByDx.size(), 2u);
    // Of the 32768 values of rand, those with rand % 3 of 0 or 1 pick (1,0,0).
    EXPECT_EQ(drawsByDx[1.0], 10923 + 10923);
    EXPECT_EQ(drawsByDx[-1.0], 10922);

    const TreeNode& right = *root.right;
    ASSERT_FALSE(right.isLeaf);
    EXPECT_EQ(right.probe.x1, -1);
    EXPECT_EQ(right.probe.z2, 6);
    EXPECT_EQ(right.probe.threshold, -3.999f);

    const TreeNode& deep = *right.left;
    ASSERT_TRUE(deep.isLeaf);
    EXPECT_EQ(deep.leaf.trailer, 3u);
    // (0,0,1), the centre's stay-put (0,0,0) and (2/3,2/3,1/3).
    ASSERT_EQ(deep.leaf.entryCount, 3);
    expectDrawableLeaf(deep.leaf, "010");
    int stays = 0;
    for (int j = 0; j < 3; ++j) {
        if (deep.leaf.dx[j] == 0.0 && deep.leaf.dy[j] == 0.0 && deep.leaf.dz[j] == 0.0) ++stays;
        if (deep.leaf.dx[j] != 0.0) {
            EXPECT_NEAR(deep.leaf.dx[j], 2.0 / 3.0, 1e-15);
            EXPECT_NEAR(deep.leaf.dz[j], 1.0 / 3.0, 1e-15);
        }
    }
    EXPECT_EQ(stays, 1);

    // The empty leaf borrows the histogram of its parent's samples.
    const TreeNode& empty = *right.right;
    ASSERT_TRUE(empty.isLeaf);
    EXPECT_EQ(empty.leaf.trailer, 0u);
    // Leaf 011 has no samples, so its parent 01 holds only the samples of 010, and the borrowed
    // entries match deep's exactly.
    EXPECT_EQ(empty.leaf.dx, deep.leaf.dx);
    EXPECT_EQ(empty.leaf.counts, deep.leaf.counts);
}

TEST(Treepack, RootLeafAndTreeWithoutAnySample) {
    TempDir dir;
    // There is no 0.parameter, so the root itself is a leaf, and its single sample sits at the
    // centre.
    dir.write("0.info", sampleFile({{0, 80, 80, 40}}));
    ASSERT_EQ(runTreepack(dir.path, dir.path / "a").status, 0);
    // A root leaf with a single centre sample packs to 41 bytes.
    EXPECT_EQ(fs::file_size(dir.path / "a.bin"), 13u + 28u);

    // Nothing to borrow anywhere: the walker stays put.
    TempDir empty;
    // Both children of the root are empty, so no node above them has samples to lend.
    empty.write("0.parameter", "1 1 1 2 2 2 0.000000");
    empty.write("00.info", "0 0.000000 ");
    empty.write("01.info", "0 0.000000 ");
    ASSERT_EQ(runTreepack(empty.path, empty.path / "b").status, 0);
    Tree tree;
    ASSERT_EQ(loadTree(tree, (empty.path / "b.bin").string(), (empty.path / "b_size.bin").string()),
              "");
    for (const TreeNode* leaf : {tree.root->left.get(), tree.root->right.get()}) {
        ASSERT_EQ(leaf->leaf.entryCount, 1);
        EXPECT_EQ(leaf->leaf.dx[0], 0.0);
        EXPECT_EQ(leaf->leaf.counts[0], 1);
    }
}

TEST(Treepack, DamagedTreesAreRejectedAndNothingIsWritten) {
    // Each case holds one damaged layout. The expected text is a substring the failing run must
    // print, naming the node at fault.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* expected;  // in the message
    };
    const std::string leaf = sampleFile({{0, 1, 2, 3}});
    const std::string split = "1 2 3 4 5 6 0.500000";
    // The cases cover a missing or doubled node, malformed or non-finite split fields, and sample
    // files whose count, records or ranges do not agree.
    const std::vector<Case> cases = {
        {"nothing trained", {}, "node 0:"},
        {"missing child", {{"0.parameter", split}, {"00.info", leaf}}, "node 01:"},
        {"leaf and inner at once",
         {{"0.parameter", split}, {"00.info", leaf}, {"01.info", leaf}, {"01.parameter", split}},
         "node 01:"},
        {"offset not a number", {{"0.parameter", "1 2 3 x 5 6 0.5"}}, "node 0:"},
        {"threshold not a number", {{"0.parameter", "1 2 3 4 5 6 zero"}}, "node 0:"},
        {"threshold nan", {{"0.parameter", "1 2 3 4 5 6 nan"}}, "node 0:"},
        {"threshold infinite", {{"0.parameter", "1 2 3 4 5 6 inf"}}, "node 0:"},
        {"split file short", {{"0.parameter", "1 2 3 4 5"}}, "node 0:"},
        {"offset overflows", {{"0.parameter", "1 2 3 4 5 99999999999 0.5"}}, "node 0:"},
        {"sample file empty",
         {{"0.parameter", split}, {"00.info", ""}, {"01.info", leaf}},
         "node 00:"},
        {"fewer samples than counted",
         {{"0.parameter", split}, {"00.info", "3 0.1 1 2 3 4 5 6 7 8 "}, {"01.info", leaf}},
         "node 00:"},
        {"count past anything the file could hold",
         {{"0.parameter", split}, {"00.info", "2000000000 0.1 1 2 3 4 "}, {"01.info", leaf}},
         "node 00:"},
        {"negative count",
         {{"0.parameter", split}, {"00.info", "-1 0.0 "}, {"01.info", leaf}},
         "node 00:"},
        {"x out of range",
         {{"0.parameter", split}, {"00.info", "1 0.0 1 160 3 4 "}, {"01.info", leaf}},
         "node 00:"},
        {"image out of range",
         {{"0.parameter", split}, {"00.info", "1 0.0 20000 1 3 4 "}, {"01.info", leaf}},
         "node 00:"},
        {"sample not a number",
         {{"0.parameter", split}, {"00.info", "1 0.0 1 2 z 4 "}, {"01.info", leaf}},
         "node 00:"},
        {"more samples than counted",
         {{"0.parameter", split}, {"00.info", "1 0.0 1 2 3 4 5 6 7 8 "}, {"01.info", leaf}},
         "node 00:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files)
            dir.write(name, text);
        // The output goes to its own subdirectory, so listing that directory shows exactly what
        // the failed run left.
        fs::create_directory(dir.path / "out");
        // An earlier output with known text shows whether a failed run replaced it.
        std::ofstream(dir.path / "out" / "h00.bin") << "previous tree";
        CommandResult run = runTreepack(dir.path, dir.path / "out" / "h00");
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        // The previous tree is untouched and no temporary is left behind.
        std::vector<std::string> left;
        // Listing the whole directory catches a leftover temporary file of any name, and also a
        // size file.
        for (const auto& entry : fs::directory_iterator(dir.path / "out"))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"h00.bin"});
        std::ifstream previous(dir.path / "out" / "h00.bin");
        std::string text((std::istreambuf_iterator<char>(previous)), {});
        EXPECT_EQ(text, "previous tree");
    }

    // A node file that cannot be read as a file.
    TempDir dir;
    dir.write("0.parameter", split);
    // A directory named 00.info exists but cannot be read as a sample file.
    fs::create_directory(dir.path / "00.info");
    dir.write("01.info", leaf);
    CommandResult run = runTreepack(dir.path, dir.path / "h00");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("node 00:"), std::string::npos) << run.output;
    // With no earlier output, a failed run must create neither the tree file nor its size file.
    EXPECT_FALSE(fs::exists(dir.path / "h00.bin"));
    EXPECT_FALSE(fs::exists(dir.path / "h00_size.bin"));
}

}  // namespace
