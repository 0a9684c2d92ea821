/*
 * Checks visitNode, which reads a node's files and descends into an inner node's children, left
 * first. For a leaf it prints a line and appends the name length, sample count and mean variance
 * to the variance log. It then either counts the leaf in LEAFCNT or searches it for a split. The
 * last test checks that growTree stops early when the log cannot be created.
 */
#include <gtest/gtest.h>

#include "tests/trainer/trainer_fixture.h"
#include "trainer/growth.h"

using namespace trainer_test;

namespace {

class Growth : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        makeSmallSet(ts, 2, 200);
        for (int64_t k = 0; k < ts.voxelCount(); ++k) {
            ts.voxels[k] = static_cast<uint8_t>((static_cast<uint32_t>(k) * 2654435761u) >> 24);
        }
        // The fixture opens its own log so that visitNode has somewhere to write. TearDown closes
        // it unless a test has taken it over.
        ts.varianceFile = std::fopen(path("log.txt").c_str(), "w");
    }
    void TearDown() override {
        if (ts.varianceFile != nullptr) std::fclose(ts.varianceFile);
        InTempDir::TearDown();
    }
    std::string visit(const std::string& node) {
        testing::internal::CaptureStdout();
        visitNode(ts, tree, node);
        return shown(testing::internal::GetCapturedStdout());
    }
    std::string log() {
        std::fflush(ts.varianceFile);
        return readFile("log.txt");
    }
    // A sample file of n samples along one row, with the variance given.
    static std::string sampleFile(int n, const char* variance) {
        // Samples alternate between images 0 and 1 along rows of 100 at z 40: x runs 30..129, and
        // y steps by 50 for each hundred samples.
        std::string text = std::to_string(n) + " " + variance + " ";
        for (int k = 0; k < n; ++k) {
            text += std::to_string(k % 2) + " " + std::to_string(30 + k % 100) + " " +
                    std::to_string(30 + k / 100 * 50) + " 40 ";
        }
        return text;
    }
    TrainingSet ts;
};

}  // namespace

TEST_F(Growth, LeafIsSearchedOnlyWithMoreThan100SamplesAndMeanAbove03) {
    // The log's third field is the variance over the count, so 30.0 / 101 prints 0.297030. That
    // value must exceed 0.3, and the count 100, before a search starts.
    const struct {
        int n;
        const char* variance;
        bool searched;
        const char* logLine;
    } cases[] = {
        {100, "100.0", false, "2\t100\t1.000000\n"},
        {101, "101.0", true, "2\t101\t1.000000\n"},
        {101, "0.0", false, "2\t101\t0.000000\n"},
        {101, "30.0", false, "2\t101\t0.297030\n"},
        // In single precision 30.3 / 101 falls just below 0.3, 30.300001 / 101 is the
        // float nearest 0.3, which lies above the double 0.3.
        {101, "30.3", false, "2\t101\t0.300000\n"},
        {101, "30.300001", true, "2\t101\t0.300000\n"},
    };
    for (const auto& c : cases) {
        writeFile("01.info", sampleFile(c.n, c.variance));
        // Each case starts with no split file and no counted leaves, and reads the log only from
        // where this case's line begins.
        std::remove(path("01.parameter").c_str());
        ts.LEAFCNT = 0;
        const long logStart = std::ftell(ts.varianceFile);
        const std::string out = visit("01");
        EXPECT_EQ(log().substr(logStart), c.logLine);
        const std::string expectedStart = std::string(" L-- 01--> nQ: ") + std::to_string(c.n);
        EXPECT_EQ(out.substr(0, expectedStart.size()), expectedStart);
        const bool searched = out.find(" 01 need to be splitted\n") != std::string::npos;
        EXPECT_EQ(searched, c.searched) << c.n << " " << c.variance;
        // Searched leaves are not counted; only leaves left as they are add one.
        EXPECT_EQ(ts.LEAFCNT, c.searched ? 0 : 1);
        if (searched) {
            // Any two-sided split of these samples lowers the variance below the stored sum.
            EXPECT_TRUE(out.find("no need for splitting") != std::string::npos ||
                        (exists("01.parameter") && exists("010.info") && exists("011.info")))
                << out;
        }
    }
}

TEST_F(Growth, EmptyLeafIsCountedWithANanMean) {
    writeFile("01.info", "0 0.000000 ");
    // 0 / 0 gives a NaN mean, which the log still records.
    EXPECT_EQ(visit("01"), " L-- 01--> nQ: 0 Qvar: 0  TOTAL: 0\n");
    EXPECT_EQ(ts.LEAFCNT, 1);
    const std::string line = log();
    EXPECT_EQ(line.substr(0, 4), "2\t0\t");
    EXPECT_NE(line.find("nan\n"), std::string::npos);
}

TEST_F(Growth, InnerNodesArePassedThroughLeftFirst) {
    writeFile("0.parameter", "1 2 3 4 5 6 0.5");
    writeFile("01.parameter", "1 2 3 4 5 6 0.5");
    writeFile("00.info", "0 0.000000 ");
    writeFile("010.info", sampleFile(3, "0.0"));
    writeFile("011.info", sampleFile(2, "0.0"));
    EXPECT_EQ(visit("0"),
              "0\n L-- 00--> nQ: 0 Qvar: 0  TOTAL: 0\n01\n L-- 010--> nQ: 3 Qvar: 0  TOTAL: 3\n"
              " L-- 011--> nQ: 2 Qvar: 0  TOTAL: 5\n");
    EXPECT_EQ(ts.LEAFCNT, 3);
    const std::string lines = log();
    // The first log line belongs to 00. The rest show 010 and 011 at name length 3, and TOTAL in
    // the printed lines sums the counts, 3 then 5.
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), "3\t3\t0.000000\n3\t2\t0.000000\n");
}

TEST_F(Growth, UnreadableLeavesAreSkippedWithoutLogOrCount) {
    writeFile("01.parameter", "1 2 3 4 5 6 0.5");
    // This file promises 5 records but holds one, so the leaf is skipped and its file is kept
    // unchanged.
    writeFile("011.info", "5 1.0 0 50 50 30 ");
    EXPECT_EQ(visit("01"),
              "01\n L-- no info file for 010.info L-- bad info file 011.info: record 1 of 5 "
              "missing or not numbers; leaf skipped\n");
    EXPECT_EQ(ts.LEAFCNT, 0);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(readFile("011.info"), "5 1.0 0 50 50 30 ");
}

TEST_F(Growth, NodeNamesStopAtTheirLengthLimit) {
    // A name of 89 characters is still read and printed, but it is neither split nor counted. One
    // more character makes visitNode refuse the branch.
    const std::string deepest(89, '0');
    writeFile(deepest + ".info", sampleFile(150, "150.0"));
    EXPECT_EQ(visit(deepest), " L-- " + deepest + "--> nQ: 150 Qvar: 150  TOTAL: 150\n " + deepest +
                                  " is too deep to be splitted\n");
    EXPECT_FALSE(exists(deepest + ".parameter"));
    EXPECT_EQ(ts.LEAFCNT, 0);

    const std::string tooDeep(90, '1');
    EXPECT_EQ(visit(tooDeep), "node " + tooDeep + " is deeper than 89 levels; branch not grown\n");
}

TEST_F(Growth, UncreatableVarianceLogStopsBeforeAnyNodeFileChanges) {
    // A directory occupies the log's name, so growTree cannot create the log.
    std::filesystem::create_directory(path("variancefile.txt"));
    writeFile("0.parameter", "1 2 3 4 5 6 0.5");
    writeFile("00.info", sampleFile(150, "150.0"));
    // Closing and nulling the fixture's log keeps TearDown from closing it twice.
    std::fclose(ts.varianceFile);
    ts.varianceFile = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(growTree(ts, tree));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "2\ndirections calculated...4096000 \ncannot create variancefile.txt in " + tree.dir +
                  "\n");
    // No node file is rewritten or created once growTree has stopped.
    EXPECT_EQ(readFile("00.info"), sampleFile(150, "150.0"));
    EXPECT_FALSE(exists("000.info"));
}
