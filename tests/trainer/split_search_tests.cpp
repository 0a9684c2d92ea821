/*
 * Tests a leaf's split search. A feature below the threshold sends a sample left and any other
 * value sends it right. A seeded random search over probe pairs keeps its best candidate, writing
 * it to the node's split file only when it scores below Qvar. applySplit then reads that file,
 * partitions again, writes both children and removes the node's own sample file. The fixture holds
 * two images and 400 sample slots, with voxels filled from a fixed byte pattern of the voxel index
 * that includes zeros. The same seed must reproduce the search output byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/random15.h"
#include "tests/trainer/trainer_fixture.h"
#include "trainer/direction_variance.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"

using namespace trainer_test;

namespace {

// Only the x coordinates are collected, in order; the tests give samples distinct or seeded x
// values, so this sequence identifies which samples went where.
std::vector<int> samples(const SampleSet& set, int32_t count) {
    std::vector<int> out;
    for (int k = 0; k < count; ++k)
        out.push_back(set.x[k]);
    return out;
}

class SplitSearch : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        makeSmallSet(ts, 2, 400);
        // Voxel values spread like the generated training sets, zeros included.
        for (int64_t k = 0; k < ts.voxelCount(); ++k) {
            // The unsigned multiply wraps modulo 2^32 and the top byte is kept, as in the
            // generated training-set files.
            ts.voxels[k] = static_cast<uint8_t>((static_cast<uint32_t>(k) * 2654435761u) >> 24);
        }
    }
    // n samples in the box, scattered around the centre.
    void addScattered(int n) {
        // Seed 7 fixes the draws. Images alternate 0 and 1, x and y fall in 30..129 and z in
        // 15..64, inside the box that loading accepts.
        platform::Random15 random;
        random.seed(7);
        for (int k = 0; k < n; ++k) {
            addSample(ts, k % 2, 30 + random.next() % 100, 30 + random.next() % 100,
                      15 + random.next() % 50);
        }
        // Qvar, the variance of the whole node, is the score that a split must beat.
        ts.Qvar = directionVariance(ts, ts.Q, ts.nQ);
    }
    TrainingSet ts;
};

}  // namespace

TEST_F(SplitSearch, PartitionSendsFeaturesBelowTheThresholdLeftInOrder) {
    const double nan = std::nan("");
    const double features[] = {0.5, -1.0, 0.25, nan, 4.0, 3.999, 0.25000001, -3.999};
    for (int k = 0; k < 8; ++k) {
        addSample(ts, 0, 40 + k, 50, 30);
        ts.F[k] = features[k];
    }
    const struct {
        float t;
        std::vector<int> left, right;
    } cases[] = {
        {0.25f, {41, 47}, {40, 42, 43, 44, 45, 46}},  // equal goes right
        {4.0f, {40, 41, 42, 45, 46, 47}, {43, 44}},   // NaN goes right
        {-3.999f, {}, {40, 41, 42, 43, 44, 45, 46, 47}},
    };
    for (const auto& c : cases) {
        ts.split(c.t);
        EXPECT_EQ(samples(ts.QL, ts.Lcount), c.left) << c.t;
        EXPECT_EQ(samples(ts.QR, ts.Rcount), c.right) << c.t;
    }
    // An empty set partitions into zero samples on each side.
    ts.nQ = 0;
    ts.split(0.0f);
    EXPECT_EQ(ts.Lcount + ts.Rcount, 0);
}

TEST_F(SplitSearch, EqualScoresKeepTheFirstCandidateAndNeverBeatQvar) {
    // Every sample carries (1, 0, 0): every score is 0, equal to Qvar.
    for (int k = 0; k < 120; ++k)
        addSample(ts, k % 2, 30 + k % 50, 80, 40);
    // A zero Qvar means a score must be strictly below 0 to count, so no candidate can win and no
    // split file is written.
    ts.Qvar = 0.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(searchSplit(ts, tree, "01", 1234).outcome, SplitOutcome::kNoBetterSplit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exists("01.parameter"));

    // The first candidate is drawn again from the same seed: six offsets, then the threshold. For
    // a non-negative draw r, the x and y offsets are 30 - r % 60 (-29..30), the z offsets are 15 -
    // r % 30 (-14..15), and the threshold is (4000 - r % 8000) / 1000 (-3.999..4.0).
    platform::Random15 random;
    random.seed(1234);
    int offsets[6];
    for (int& o : offsets)
        o = random.next();
    // The draw order is x1, x2, y1, y2, z1, z2, which differs from the printed order x1 y1 z1, x2
    // y2 z2.
    const int x1 = 30 - offsets[0] % 60, x2 = 30 - offsets[1] % 60, y1 = 30 - offsets[2] % 60,
              y2 = 30 - offsets[3] % 60, z1 = 15 - offsets[4] % 30, z2 = 15 - offsets[5] % 30;
    const float t = static_cast<float>((4000 - random.next() % 8000) / 1000.0);
    evaluateFeatures(ts, x1, x2, y1, y2, z1, z2);
    ts.split(t);
    std::string expected;
    // Each of the 200 candidates prints its counter and a carriage return. The final report then
    // shows the first candidate, because equal scores do not replace it.
    for (int d = 0; d < 200; ++d)
        expected += std::to_string(d) + "\r";
    char line[200];
    std::snprintf(line, sizeof line, "  0. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%f] %7d %7d  var: 0\n",
                  x1, y1, z1, x2, y2, z2, t, ts.Lcount, ts.Rcount);
    EXPECT_EQ(out, expected + line);
}

TEST_F(SplitSearch, BestCandidateIsWrittenAndAppliedToBothChildren) {
    addScattered(300);
    testing::internal::CaptureStdout();
    ASSERT_EQ(searchSplit(ts, tree, "01", 99).outcome, SplitOutcome::kSplitFound);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<int> searchedLeft = samples(ts.QL, ts.Lcount);
    const std::vector<int> searchedRight = samples(ts.QR, ts.Rcount);

    // The final line repeats the last improvement, with the counts of its partition.
    const size_t last = out.rfind("\n", out.size() - 2);
    const size_t previous = out.rfind("\n", last - 1);
    ASSERT_NE(previous, std::string::npos);
    const std::string improvement = out.substr(previous + 1, last - previous);
    const std::string final = out.substr(out.rfind('\r') + 1);
    EXPECT_EQ(improvement, final);
    int d, x1, y1, z1, x2, y2, z2, left, right;
    float t;
    double score;
    // All eleven fields must parse: counter, both probes, threshold, both counts and score.
    ASSERT_EQ(std::sscanf(final.c_str(), "%d. (%d, %d, %d)  (%d, %d, %d) [%f] %d %d  var: %lf", &d,
                          &x1, &y1, &z1, &x2, &y2, &z2, &t, &left, &right, &score),
              11);
    EXPECT_EQ(left, ts.Lcount);
    EXPECT_EQ(right, ts.Rcount);
    EXPECT_LT(score, ts.Qvar);
    char pairText[100];
    // The split file holds the same seven values as the final report, in the printed order and
    // with the threshold as %f.
    std::snprintf(pairText, sizeof pairText, "%d %d %d %d %d %d %f", x1, y1, z1, x2, y2, z2, t);
    EXPECT_EQ(readFile("01.parameter"), pairText);

    // The same seed draws the same search.
    testing::internal::CaptureStdout();
    ASSERT_EQ(searchSplit(ts, tree, "01", 99).outcome, SplitOutcome::kSplitFound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), out);

    // The stale content of 01.info does not matter: applySplit partitions the samples already in
    // ts.Q and then removes the node's sample file.
    writeFile("01.info", "stale");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(applySplit(ts, tree, "01"));
    const std::string applied = testing::internal::GetCapturedStdout();
    char expected[300];
    // The report gives each child's count and its variance with three decimals.
    std::snprintf(expected, sizeof expected,
                  "node: 01 \nparameters (%d %d %d) (%d %d %d) [%f]\nsplitted successfully \n "
                  "Lcount: %d LVariance: %.3f \n Rcount: %d RVariance: %.3f",
                  x1, y1, z1, x2, y2, z2, t, left, directionVariance(ts, ts.QL, ts.Lcount), right,
                  directionVariance(ts, ts.QR, ts.Rcount));
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(samples(ts.QL, ts.Lcount), searchedLeft);
    EXPECT_EQ(samples(ts.QR, ts.Rcount), searchedRight);
    EXPECT_FALSE(exists("01.info"));
    EXPECT_TRUE(exists("01.parameter"));

    // Each child file reloads to the partition that the search produced, in the same order.
    ASSERT_TRUE(loadNodeSamplesQuietly(ts, "010"));
    EXPECT_EQ(ts.nQ, left);
    EXPECT_EQ(samples(ts.Q, ts.nQ), searchedLeft);
    ASSERT_TRUE(loadNodeSamplesQuietly(ts, "011"));
    EXPECT_EQ(samples(ts.Q, ts.nQ), searchedRight);
}

// Each bad split file leaves 01.info unchanged and writes no children. The offset -31 sends a
// sample at z 15 to z -16, below the image.
TEST_F(SplitSearch, UnusableSplitFileLeavesTheNodeAsItIs) {
    addScattered(150);
    writeFile("01.info", "kept");
    const struct {
        const char* splitText;  // nullptr: no file
        const char* message;
    } cases[] = {
        {nullptr, "cannot read split file 01.parameter; node 01 left as it is\n"},
        {"1 2 3", "cannot read split file 01.parameter; node 01 left as it is\n"},
        {"1 2 3 4 5 -31 0.5",
         "node: 01 \nparameters (1 2 3) (4 5 -31) [0.500000]\nsplit file 01.parameter sends a "
         "probe outside its image; node 01 left as it is\n"},
    };
    for (const auto& c : cases) {
        std::remove(path("01.parameter").c_str());
        if (c.splitText != nullptr) writeFile("01.parameter", c.splitText);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(applySplit(ts, tree, "01"));
        EXPECT_EQ(shown(testing::internal::GetCapturedStdout()), c.message);
        EXPECT_EQ(readFile("01.info"), "kept");
        EXPECT_FALSE(exists("010.info"));
        EXPECT_FALSE(exists("011.info"));
    }
}

// A directory at 011.info blocks the right child. The split is undone: 01.info stays, the split
// file and the left child are removed.
TEST_F(SplitSearch, ChildThatCannotBeWrittenUndoesTheSplit) {
    addScattered(150);
    writeFile("01.info", "kept");
    writeFile("01.parameter", "1 2 3 4 5 6 0.5");
    std::filesystem::create_directory(path("011.info"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(applySplit(ts, tree, "01"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("01.info"), "kept");
    EXPECT_FALSE(exists("01.parameter"));
    EXPECT_FALSE(exists("010.info"));
}
