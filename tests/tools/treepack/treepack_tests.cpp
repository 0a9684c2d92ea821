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
#include "support/test_support.h"
#include "tools/treepack/leaf_histogram.h"

namespace fs = std::filesystem;
using treepack::directionBin;
using treepack::DirectionBins;
using treepack::directionTowardCentre;
using treepack::HistogramEntry;
using treepack::kDirectionBins;
using treepack::kSphereDirections;
using treepack::latticeDirection;
using treepack::makeLeafHistogram;
using treepack::UnitDirection;

namespace {

using test_support::CommandResult;
using test_support::TempDir;

CommandResult runTreepack(const fs::path& nodeDir, const fs::path& base) {
    return test_support::runCommand(std::string(TREEPACK_PATH) + " '" + nodeDir.string() + "' '" +
                                    base.string() + "'");
}

// The entry that the walker's draw picks for G: the first whose running total of
// counts reaches G.
int drawnEntry(const std::vector<int32_t>& counts, int64_t g) {
    int64_t running = 0;
    for (size_t j = 0; j < counts.size(); ++j) {
        running += counts[j];
        if (running >= g) return static_cast<int>(j);
    }
    return -1;
}

// How many of the draws rand() % total, over every rand() value 0..32767, pick
// each entry.
std::vector<int64_t> drawsPerEntry(const std::vector<int32_t>& counts) {
    int64_t total = 0;
    for (int32_t c : counts)
        total += c;
    std::vector<int64_t> draws(counts.size(), 0);
    for (int r = 0; r <= 32767; ++r)
        ++draws[drawnEntry(counts, r % total)];
    return draws;
}

// Checks what the walkers rely on: a positive total within the draw's range,
// unit directions (or the zero vector), and every entry drawable.
void expectDrawableLeaf(const LeafHistogram& leaf, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_GE(leaf.entryCount, 1);
    int64_t total = 0;
    for (int32_t j = 0; j < leaf.entryCount; ++j) {
        EXPECT_GE(leaf.counts[j], 0);
        total += leaf.counts[j];
        double length =
            std::sqrt(leaf.dx[j] * leaf.dx[j] + leaf.dy[j] * leaf.dy[j] + leaf.dz[j] * leaf.dz[j]);
        if (length != 0.0) {
            EXPECT_NEAR(length, 1.0, 1e-12);
        }
    }
    EXPECT_GE(total, 1);
    EXPECT_LE(total, 32767);
    std::vector<int64_t> draws = drawsPerEntry(leaf.counts);
    for (int32_t j = 0; j < leaf.entryCount; ++j)
        EXPECT_GT(draws[j], 0) << "entry " << j;
}

std::string sampleFile(const std::vector<std::array<int, 4>>& samples) {
    std::ostringstream text;
    text << samples.size() << " 0.123456 ";
    for (const auto& s : samples)
        text << s[0] << ' ' << s[1] << ' ' << s[2] << ' ' << s[3] << ' ';
    return text.str();
}

// Root split, left leaf, right split whose right child is an empty leaf.
void writeSmallTree(const TempDir& dir) {
    dir.write("0.parameter", "12 -3 5 -29 30 -14 0.512000");
    dir.write("00.info", sampleFile({{0, 0, 80, 40}, {1, 10, 80, 40}, {3, 159, 80, 40}}));
    dir.write("01.parameter", "-1 2 -3 4 -5 6 -3.999000");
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
    EXPECT_EQ(root.probe.threshold, 0.512f);

    const TreeNode& left = *root.left;
    ASSERT_TRUE(left.isLeaf);
    EXPECT_EQ(left.leaf.trailer, 3u);
    // (1,0,0) twice and (-1,0,0) once: two entries, drawn 2:1.
    ASSERT_EQ(left.leaf.entryCount, 2);
    expectDrawableLeaf(left.leaf, "00");
    std::map<double, int64_t> drawsByDx;
    std::vector<int64_t> draws = drawsPerEntry(left.leaf.counts);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(left.leaf.dy[j], 0.0);
        EXPECT_EQ(left.leaf.dz[j], 0.0);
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
    EXPECT_EQ(empty.leaf.dx, deep.leaf.dx);
    EXPECT_EQ(empty.leaf.counts, deep.leaf.counts);
}

TEST(Treepack, RootLeafAndTreeWithoutAnySample) {
    TempDir dir;
    dir.write("0.info", sampleFile({{0, 80, 80, 40}}));
    ASSERT_EQ(runTreepack(dir.path, dir.path / "a").status, 0);
    EXPECT_EQ(fs::file_size(dir.path / "a.bin"), 13u + 28u);

    // Nothing to borrow anywhere: the walker stays put.
    TempDir empty;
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

TEST(Treepack, HistogramCountsStayDrawableAndProportional) {
    struct Case {
        const char* name;
        std::vector<int64_t> binCounts;  // samples per bin, in bin order
        bool exact;                      // small enough to keep its counts unscaled
    };
    const std::vector<Case> cases = {
        {"one sample", {1}, true},
        {"single-sample bins", {1, 1, 1, 1}, true},
        {"uneven", {5, 1, 9, 1}, true},
        {"total at the bound", {32760, 6, 1}, true},
        {"total one past the bound", {32761, 6, 1}, false},
        {"one huge bin among tiny ones", {2000000, 1, 1, 3, 1}, false},
        {"many large bins", std::vector<int64_t>(kDirectionBins, 100000), false},
    };
    for (const Case& c : cases) {
        DirectionBins bins;
        int64_t total = 0;
        for (size_t b = 0; b < c.binCounts.size(); ++b) {
            bins.bins[b].count = c.binCounts[b];
            UnitDirection d = b < kSphereDirections ? latticeDirection(static_cast<int>(b))
                                                    : UnitDirection{0, 0, 0};
            bins.bins[b].sumX = d.x * c.binCounts[b];
            bins.bins[b].sumY = d.y * c.binCounts[b];
            bins.bins[b].sumZ = d.z * c.binCounts[b];
            total += c.binCounts[b];
        }
        LeafHistogram leaf;
        {
            treepack::LeafHistogram packed = makeLeafHistogram(bins, total);
            leaf.entryCount = static_cast<int32_t>(packed.entries.size());
            for (const HistogramEntry& e : packed.entries) {
                leaf.dx.push_back(e.dx);
                leaf.dy.push_back(e.dy);
                leaf.dz.push_back(e.dz);
                leaf.counts.push_back(e.count);
            }
        }
        ASSERT_EQ(leaf.entryCount, static_cast<int32_t>(c.binCounts.size())) << c.name;
        expectDrawableLeaf(leaf, c.name);
        // Each entry is picked for as many values of G as its weight: its own
        // count when unscaled, its share of the bound when scaled.
        int64_t stored = 0;
        for (int32_t v : leaf.counts)
            stored += v;
        std::vector<int64_t> picks(c.binCounts.size(), 0);
        for (int64_t g = 0; g < stored; ++g)
            ++picks[drawnEntry(leaf.counts, g)];
        for (size_t j = 0; j < c.binCounts.size(); ++j) {
            if (c.exact) {
                EXPECT_EQ(picks[j], c.binCounts[j]) << c.name << ", entry " << j;
            } else {
                double share = double(c.binCounts[j]) / total * 32767.0;
                EXPECT_NEAR(double(picks[j]), share, 1.0 + kDirectionBins)
                    << c.name << ", entry " << j;
            }
        }
    }
}

TEST(Treepack, DirectionsMatchTheTrainersField) {
    const struct {
        int x, y, z;
        UnitDirection expected;
    } cases[] = {
        {80, 80, 40, {0, 0, 0}}, {0, 80, 40, {1, 0, 0}},   {159, 80, 40, {-1, 0, 0}},
        {80, 80, 0, {0, 0, 1}},  {80, 80, 79, {0, 0, -1}}, {0, 0, 0, {2.0 / 3, 2.0 / 3, 1.0 / 3}},
    };
    for (const auto& c : cases) {
        UnitDirection d = directionTowardCentre(c.x, c.y, c.z);
        EXPECT_EQ(d.x, c.expected.x);
        EXPECT_EQ(d.y, c.expected.y);
        EXPECT_EQ(d.z, c.expected.z);
    }
    // Every direction lands in a bin whose lattice direction is close to it.
    for (int x = 0; x < 160; x += 7)
        for (int z = 0; z < 80; z += 5) {
            UnitDirection d = directionTowardCentre(x, 33, z);
            UnitDirection b = latticeDirection(directionBin(d));
            EXPECT_GT(d.x * b.x + d.y * b.y + d.z * b.z, std::cos(15.0 * M_PI / 180.0));
        }
}

TEST(Treepack, DamagedTreesAreRejectedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* expected;  // in the message
    };
    const std::string leaf = sampleFile({{0, 1, 2, 3}});
    const std::string split = "1 2 3 4 5 6 0.500000";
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
        fs::create_directory(dir.path / "out");
        std::ofstream(dir.path / "out" / "h00.bin") << "previous tree";
        CommandResult run = runTreepack(dir.path, dir.path / "out" / "h00");
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        // The previous tree is untouched and no temporary is left behind.
        std::vector<std::string> left;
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
    fs::create_directory(dir.path / "00.info");
    dir.write("01.info", leaf);
    CommandResult run = runTreepack(dir.path, dir.path / "h00");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("node 00:"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir.path / "h00.bin"));
    EXPECT_FALSE(fs::exists(dir.path / "h00_size.bin"));
}

}  // namespace
