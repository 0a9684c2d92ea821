// What a killed or starved run leaves on disk, and how the next growth pass
// finishes or clears it.
#include <gtest/gtest.h>

#include <functional>

#include "platform/random15.h"
#include "tests/trainer/trainer_fixture.h"
#include "trainer/direction_variance.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"
#include "trainer/split_recovery.h"
#include "trainer/split_search.h"

using namespace trainer_test;

namespace {

class SplitRecovery : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        makeSmallSet(ts, 2, 400);
        for (int64_t k = 0; k < ts.voxelCount(); ++k) {
            ts.voxels[k] = static_cast<uint8_t>((static_cast<uint32_t>(k) * 2654435761u) >> 24);
        }
        // Node 01: 150 scattered samples and a split that sends some of them
        // each way; the children as an uninterrupted split writes them.
        platform::Random15 random;
        random.seed(7);
        for (int k = 0; k < 150; ++k) {
            addSample(ts, k % 2, 30 + random.next() % 100, 30 + random.next() % 100,
                      15 + random.next() % 50);
        }
        ASSERT_EQ(writeSampleFile(ts, path("01.info"), ts.Q, ts.nQ), "");
        ownSamples = readFile("01.info");
        writeFile("01.parameter", "3 -2 1 -4 5 -1 0.250000");
        ASSERT_TRUE(loadNodeSamplesQuietly(ts, "01"));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(applySplit(ts, tree, "01"));
        testing::internal::GetCapturedStdout();
        left = readFile("010.info");
        right = readFile("011.info");
        ASSERT_GT(ts.Lcount, 0);
        ASSERT_GT(ts.Rcount, 0);
        ts.varianceFile = std::fopen(path("log.txt").c_str(), "w");
    }
    void TearDown() override {
        if (ts.varianceFile != nullptr) std::fclose(ts.varianceFile);
        InTempDir::TearDown();
    }
    std::string captured(const std::function<void()>& action) {
        testing::internal::CaptureStdout();
        action();
        return shown(testing::internal::GetCapturedStdout());
    }
    TrainingSet ts;
    std::string ownSamples, left, right;
};

}  // namespace

TEST_F(SplitRecovery, CommittedSplitIsFinishedWithTheSameChildren) {
    const std::string absent = "(absent)";
    const struct {
        std::string left, right;
    } cases[] = {
        {absent, absent},                           // killed right after the split file
        {left, absent},                             // ... after the left child
        {left, right},                              // ... before removing the node's samples
        {left.substr(0, left.size() / 2), absent},  // a partial child from an older writer
        {"0 0.000000 ", right.substr(0, 10)},       // stale or partial children
    };
    for (const auto& c : cases) {
        writeFile("01.info", ownSamples);
        for (const auto& [name, text] : {std::pair{"010.info", c.left}, {"011.info", c.right}}) {
            std::remove(path(name).c_str());
            if (text != absent) writeFile(name, text);
        }
        writeFile("010.info.tmp-Kd93xA", "half");  // of the killed process
        writeFile("011.info.tmp", "half");         // of an older trainer
        EXPECT_TRUE(splitUnfinished(tree, "01"));
        bool finished = false;
        EXPECT_EQ(captured([&] { finished = finishInterruptedSplit(ts, tree, "01"); }),
                  "finished the interrupted split of 01\n");
        EXPECT_TRUE(finished);
        EXPECT_EQ(readFile("010.info"), left);
        EXPECT_EQ(readFile("011.info"), right);
        EXPECT_FALSE(exists("01.info"));
        EXPECT_TRUE(temporaries().empty());
        EXPECT_EQ(readFile("01.parameter"), "3 -2 1 -4 5 -1 0.250000");
        EXPECT_FALSE(splitUnfinished(tree, "01"));
    }
}

TEST_F(SplitRecovery, GrowthPassFinishesTheSplitBeforeVisitingTheChildren) {
    writeFile("01.info", ownSamples);
    std::remove(path("011.info").c_str());
    const std::string out = captured([&] { EXPECT_TRUE(visitNode(ts, tree, "01")); });
    const std::string start = "finished the interrupted split of 01\n01\n L-- 010--> nQ: ";
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_NE(out.find(" L-- 011--> nQ: "), std::string::npos) << out;
    EXPECT_FALSE(exists("01.info"));
}

TEST_F(SplitRecovery, RootSplitIsUnfinishedWhileAChildHasNoNodeFile) {
    std::remove(path("01.info").c_str());
    const struct {
        std::vector<const char*> files;
        bool unfinished;
    } cases[] = {
        {{"00.info", "01.info"}, false},
        {{"00.parameter", "01.parameter"}, false},
        {{"00.parameter", "01.info"}, false},
        {{"00.info"}, true},
        {{"01.parameter"}, true},
        {{}, true},
    };
    for (const auto& c : cases) {
        for (const char* name : {"00.info", "00.parameter", "01.info", "01.parameter"})
            std::remove(path(name).c_str());
        for (const char* name : c.files)
            writeFile(name, "x");
        EXPECT_EQ(splitUnfinished(tree, "0"), c.unfinished) << c.files.size();
    }
}

TEST_F(SplitRecovery, UnreadableSamplesLeaveTheUnfinishedSplitAsItIs) {
    std::remove(path("010.info").c_str());
    writeFile("01.info", "12 oops");
    bool finished = false;
    EXPECT_EQ(captured([&] { finished = finishInterruptedSplit(ts, tree, "01"); }),
              "cannot finish the interrupted split of 01: 01.info: count and variance missing or "
              "not numbers\n");
    EXPECT_TRUE(finished);  // nothing failed to write: the run goes on
    EXPECT_EQ(readFile("01.info"), "12 oops");
    EXPECT_FALSE(exists("010.info"));
    EXPECT_EQ(readFile("011.info"), right);
}

TEST_F(SplitRecovery, UncommittedSplitLeftoversAreClearedBeforeTheLeafIsSearched) {
    // The split never committed: 01 is a leaf again, with stray children and
    // temporary files. A whole split file under its temporary name must not
    // make it an inner node.
    std::remove(path("01.parameter").c_str());
    std::remove(path("011.info").c_str());
    writeFile("01.info", ownSamples);
    writeFile("010.info", "stray");
    writeFile("01.parameter.tmp-a1B2c3", "3 -2 1 -4 5 -1 0.250000");
    writeFile("011.info.tmp", "");
    writeFile("011.info.tmp-XyZ789", "");
    writeFile("0110.info.tmp-XyZ789", "");  // another node's
    const std::string out = captured([&] { EXPECT_TRUE(visitNode(ts, tree, "01")); });
    const std::string start = " L-- 01--> nQ: 150";
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_NE(out.find(" 01 need to be splitted\nremoved what an unfinished split of 01 left: "
                       "010.info 01.parameter.tmp-a1B2c3 011.info.tmp 011.info.tmp-XyZ789\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(temporaries(), std::vector<std::string>{"0110.info.tmp-XyZ789"});
    // The new search split the leaf again or left it without children.
    EXPECT_EQ(exists("01.parameter"), exists("010.info"));
    EXPECT_NE(readFile("010.info"), "stray");
}

TEST_F(SplitRecovery, FailedWritesStopThePassAndKeepTheNodeALeaf) {
    // A sample file that cannot be put in place (a directory holds its
    // name): the children and the split are undone.
    std::remove(path("010.info").c_str());
    std::remove(path("011.info").c_str());
    writeFile("01.info", ownSamples);
    std::filesystem::create_directory(path("011.info"));
    ASSERT_TRUE(loadNodeSamplesQuietly(ts, "01"));
    std::string out = captured([&] { EXPECT_FALSE(applySplit(ts, tree, "01")); });
    EXPECT_NE(out.find("\ncannot rename 011.info.tmp-"), std::string::npos) << out;
    EXPECT_NE(out.find(" to 011.info: Is a directory\n"), std::string::npos) << out;
    EXPECT_EQ(readFile("01.info"), ownSamples);
    for (const char* name : {"01.parameter", "010.info", "011.info"})
        EXPECT_FALSE(exists(name)) << name;
    EXPECT_TRUE(temporaries().empty());

    // A variance log on a full disk: the leaf is neither searched nor split
    // and the pass stops.
    std::fclose(ts.varianceFile);
    ts.varianceFile = std::fopen("/dev/full", "w");
    std::setvbuf(ts.varianceFile, nullptr, _IONBF, 0);
    writeFile("0.parameter", "1 2 3 4 5 6 0.5");
    writeFile("00.info", ownSamples);
    out = captured([&] { EXPECT_FALSE(visitNode(ts, tree, "0")); });
    const std::string end = "\ncannot write variancefile.txt: No space left on device\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    EXPECT_EQ(out.find(" 00 need to be splitted"), std::string::npos);
    EXPECT_EQ(out.find("01"), std::string::npos);  // the pass went no further
    EXPECT_FALSE(exists("00.parameter"));
}
