/*
 * Tests the tree's node files. The root node "0" is drawn from the sampling box over the training
 * images. A leaf's sample file holds a count, a variance and one image x y z record per sample,
 * and must read back to the same samples. Missing or malformed sample files must leave an empty
 * node. A split file holds six probe offsets and a threshold. The root test needs
 * computeDirections on a fully allocated set before it loads "0". The other tests use four images
 * and 16 sample slots in a fresh temporary directory, and every writer must leave no ".tmp" file
 * behind, even when its final rename fails.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/trainer/trainer_fixture.h"
#include "trainer/direction_variance.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"

using namespace trainer_test;

// The capacity is exactly the expected root count: 41 x values times 41 y values times 45 z planes
// gives 75645 samples per image, and 30 images give 2269350.
TEST(RootSampleSet, DrawsTheSamplingBoxOfThirtyImages) {
    TrainingSet ts;
    setFixedSizes(ts);
    ASSERT_TRUE(allocateBuffers(ts, 2269350));
    testing::internal::CaptureStdout();
    // computeDirections prints progress. That output is captured and dropped so that only
    // loadNodeSamples' lines are compared below.
    computeDirections(ts);
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadNodeSamples(ts, TreeDirectory{}, "0"));
    // Mean variance per sample of the root set, checked independently.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "100,100,50 xrr\n0--> nQ: 2269350 Qvar: 0.999987\n");
    EXPECT_EQ(ts.nQ, 2269350);
    // Loading the root from the box adds nothing to TOTAL, while a leaf read from its file adds
    // its nQ at every read, as the test further down shows.
    EXPECT_EQ(ts.TOTAL, 0);

    std::set<int> images, xs, ys, zs;
    for (int k = 0; k < ts.nQ; ++k) {
        images.insert(ts.Q.image[k]);
        xs.insert(ts.Q.x[k]);
        ys.insert(ts.Q.y[k]);
        zs.insert(ts.Q.z[k]);
    }
    std::set<int> expectedImages;
    for (int i = 0; i < 40; ++i)
        expectedImages.insert(i);
    // Ten of the 40 images are left out of the root set, so 30 remain.
    for (int i : {2, 7, 8, 13, 16, 24, 28, 32, 38, 39})
        expectedImages.erase(i);
    // The x and y values go in steps of 3 over 32..59 (10 values), in steps of 2 over 60..100 (21)
    // and in steps of 3 over 101..128 (10), 41 in all. The z planes are every plane in 20..60 (41)
    // plus 16, 18, 62 and 64, 45 in all.
    std::set<int> expectedRows, expectedPlanes{16, 18, 62, 64};
    for (int v = 32; v <= 59; v += 3)
        expectedRows.insert(v);
    for (int v = 60; v <= 100; v += 2)
        expectedRows.insert(v);
    for (int v = 101; v <= 128; v += 3)
        expectedRows.insert(v);
    for (int v = 20; v <= 60; ++v)
        expectedPlanes.insert(v);
    EXPECT_EQ(images, expectedImages);
    EXPECT_EQ(xs, expectedRows);
    EXPECT_EQ(ys, expectedRows);
    EXPECT_EQ(zs, expectedPlanes);
    EXPECT_EQ(expectedRows.size(), 41u);
    EXPECT_EQ(expectedPlanes.size(), 45u);

    // Order image, z, y, x: the first samples walk x, the 42nd starts the next row.
    EXPECT_EQ((std::vector<int>{ts.Q.image[0], ts.Q.x[0], ts.Q.y[0], ts.Q.z[0]}),
              (std::vector<int>{0, 32, 32, 16}));
    // Sample 1 has x = 35, one step of 3 along the row. Sample 41 is the 42nd sample: x is back to
    // 32 and y has moved to 35, because a row holds 41 x values.
    EXPECT_EQ((std::vector<int>{ts.Q.x[1], ts.Q.x[41], ts.Q.y[41]}),
              (std::vector<int>{35, 32, 35}));
    // Index 75645 is the first sample of the second kept image. The last sample lies in image 37,
    // the highest kept image since 38 and 39 are left out, at the far corner (128, 128, 64).
    EXPECT_EQ((std::vector<int>{ts.Q.image[75645], ts.Q.image[ts.nQ - 1], ts.Q.x[ts.nQ - 1],
                                ts.Q.y[ts.nQ - 1], ts.Q.z[ts.nQ - 1]}),
              (std::vector<int>{1, 37, 128, 128, 64}));
}

class NodeFiles : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        makeSmallSet(ts, 4, 16);
    }
    TrainingSet ts;
};

// Every field, including the last, is followed by one blank, so even an empty set ends in a blank.
// The variance is printed with six decimals.
TEST_F(NodeFiles, SampleFileTextIsBlankSeparatedWithTheSetsVariance) {
    const struct {
        std::vector<std::vector<int>> samples;
        const char* text;
    } cases[] = {
        {{}, "0 0.000000 "},
        {{{3, 80, 81, 40}}, "1 0.000000 3 80 81 40 "},
        {{{0, 30, 80, 40}, {3, 129, 80, 40}}, "2 2.000000 0 30 80 40 3 129 80 40 "},
        // (-0.6, -0.8, 0) and (0.6, 0.8, 0): 2 * 1.0; (80, 80, 40) is the zero vector.
        {{{1, 83, 84, 40}, {2, 77, 76, 40}, {3, 80, 80, 40}},
         "3 2.000000 1 83 84 40 2 77 76 40 3 80 80 40 "},
    };
    for (const auto& c : cases) {
        // nQ is reset so that each case writes only its own samples; addSample overwrites the
        // slots from index 0.
        ts.nQ = 0;
        for (const auto& s : c.samples)
            addSample(ts, s[0], s[1], s[2], s[3]);
        ASSERT_EQ(writeSampleFile(ts, path("01.info"), ts.Q, ts.nQ), "");
        EXPECT_EQ(readFile("01.info"), c.text);
    }
    // writeSampleFile writes a temporary file and renames it into place, so no temporary may
    // remain after the writes.
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(NodeFiles, SampleFileReadsBackAndCountsIntoTotalAtEveryRead) {
    addSample(ts, 3, 30, 80, 40);
    addSample(ts, 2, 129, 80, 40);
    addSample(ts, 1, 83, 84, 40);
    ASSERT_EQ(writeSampleFile(ts, path("0110.info"), ts.Q, ts.nQ), "");
    // The exact variance is taken before nQ is cleared so that it can be compared with the rounded
    // value read back.
    const double exact = directionVariance(ts, ts.Q, ts.nQ);
    ts.nQ = 0;
    // Poisoning the first slot lets the check below prove that the read overwrote it.
    ts.Q.image[0] = ts.Q.x[0] = -1;

    // Two reads show that TOTAL grows by nQ each time: 3, then 6. The empty leaf afterwards leaves
    // it at 6.
    for (int read = 1; read <= 2; ++read) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(loadNodeSamples(ts, tree, "0110"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "0110--> nQ: 3 Qvar: 2.66667  TOTAL: " + std::to_string(3 * read) + "\n");
        EXPECT_EQ(ts.nQ, 3);
        // Qvar comes from the file's six decimals, 2.666667, and so differs from the exact sum.
        EXPECT_EQ(ts.Qvar, 2.666667);  // the stored six decimals, not the exact sum
        EXPECT_NE(ts.Qvar, exact);
        EXPECT_EQ((std::vector<int>{ts.Q.image[0], ts.Q.x[0], ts.Q.image[2], ts.Q.y[2]}),
                  (std::vector<int>{3, 30, 1, 84}));
    }

    // An empty leaf: nothing read, TOTAL unchanged.
    writeFile("01.info", "0 0.000000 ");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadNodeSamples(ts, tree, "01"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "01--> nQ: 0 Qvar: 0  TOTAL: 6\n");
    EXPECT_EQ(ts.nQ, 0);
    EXPECT_EQ(ts.Qvar, 0.0);
}

// Each failure returns false and resets nQ and Qvar to 0, but keeps TOTAL. Records at x 30 and 129
// loaded above, while x 29, y 130 and z 65 each lie just past the accepted box.
TEST_F(NodeFiles, MissingOrMalformedSampleFileLeavesAnEmptyNode) {
    const struct {
        const char* text;  // nullptr: no file
        const char* message;
    } cases[] = {
        {nullptr, "no info file for 00.info"},
        {"", "bad info file 00.info: count and variance missing or not numbers; leaf skipped\n"},
        {"3 x ",
         "bad info file 00.info: count and variance missing or not numbers; leaf skipped\n"},
        {"2 1.0 0 50 50 30 ",
         "bad info file 00.info: record 1 of 2 missing or not numbers; leaf skipped\n"},
        {"2 1.0 0 50 50 30 4 50 y 30 ",
         "bad info file 00.info: record 1 of 2 missing or not numbers; leaf skipped\n"},
        {"-1 0.0 ", "bad info file 00.info: count -1 outside 0..16; leaf skipped\n"},
        {"17 0.0 ", "bad info file 00.info: count 17 outside 0..16; leaf skipped\n"},
        {"1 nan 0 50 50 30 ",
         "bad info file 00.info: variance is not a non-negative number; leaf skipped\n"},
        {"1 0.5 4 50 50 30 ",
         "bad info file 00.info: record 0 has image index 4 outside 0..3; leaf skipped\n"},
        {"1 0.5 -1 50 50 30 ",
         "bad info file 00.info: record 0 has image index -1 outside 0..3; leaf skipped\n"},
        {"2 0.5 0 50 50 30 0 29 50 30 ",
         "bad info file 00.info: record 1 at (29, 50, 30) lies outside the sampling box; leaf "
         "skipped\n"},
        {"1 0.5 0 50 130 30 ",
         "bad info file 00.info: record 0 at (50, 130, 30) lies outside the sampling box; leaf "
         "skipped\n"},
        {"1 0.5 0 50 50 65 ",
         "bad info file 00.info: record 0 at (50, 50, 65) lies outside the sampling box; leaf "
         "skipped\n"},
        // A count beyond int32 or a record cut short by damage is no number;
        // text after the last record means the file is not what was written.
        {"99999999999 0.0 ",
         "bad info file 00.info: count and variance missing or not numbers; leaf skipped\n"},
        {"1 0.5 0 50 50 3O ",
         "bad info file 00.info: record 0 of 1 missing or not numbers; leaf skipped\n"},
        {"1 0.5 0 50 50 30 0 50 50 30 ",
         "bad info file 00.info: text follows its 1 records; leaf skipped\n"},
    };
    for (const auto& c : cases) {
        // The file is removed first so that the nullptr case really finds no file.
        std::remove(path("00.info").c_str());
        if (c.text != nullptr) writeFile("00.info", c.text);
        // These stale values must be cleared by the failed load, except TOTAL.
        ts.nQ = 5;  // stale state of an earlier node
        ts.Qvar = 9.0;
        ts.TOTAL = 7;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(loadNodeSamples(ts, tree, "00"));
        EXPECT_EQ(shown(testing::internal::GetCapturedStdout()), c.message);
        EXPECT_EQ(ts.nQ, 0);
        EXPECT_EQ(ts.Qvar, 0.0);
        EXPECT_EQ(ts.TOTAL, 7);
    }
}

// The line is x1 y1 z1 x2 y2 z2 threshold, with the threshold printed as %f and no trailing
// newline.
TEST_F(NodeFiles, SplitFileIsOneLineOfSixOffsetsAndTheThreshold) {
    const ProbePair pair{12, -3, 5, -29, 30, -14, 0.512f};
    ASSERT_EQ(writeSplitFile(path("0.parameter"), pair), "");
    EXPECT_EQ(readFile("0.parameter"), "12 -3 5 -29 30 -14 0.512000");

    ProbePair read;
    ASSERT_TRUE(readSplitFile(path("0.parameter"), read));
    EXPECT_EQ((std::vector<int>{read.x1, read.y1, read.z1, read.x2, read.y2, read.z2}),
              (std::vector<int>{12, -3, 5, -29, 30, -14}));
    // 0.512f, written as 0.512000, parses back to the same float.
    EXPECT_EQ(read.threshold, 0.512f);

    // Five numbers, lacking z2 and the threshold, are rejected, as is an absent file. Neither
    // failure changes the output pair.
    writeFile("01.parameter", "1 2 3 4 5");
    EXPECT_FALSE(readSplitFile(path("01.parameter"), read));
    EXPECT_FALSE(readSplitFile(path("absent.parameter"), read));
    EXPECT_EQ(read.x1, 12);  // untouched by failed reads
}

// A directory at the target name makes the final rename fail. The message names the temporary with
// its "tmp-" suffix and the system error text, and the temporary is still removed.
TEST_F(NodeFiles, UnwritableFilesAreReportedAndLeaveNothingBehind) {
    std::filesystem::create_directory(
        path("blocked.info"));  // a directory cannot be replaced by a file
    const std::string out = shown(writeSampleFile(ts, path("blocked.info"), ts.Q, 0));
    EXPECT_EQ(out.find("cannot rename blocked.info.tmp-"), 0u) << out;
    EXPECT_NE(out.find(" to blocked.info: Is a directory"), std::string::npos) << out;
    EXPECT_TRUE(temporaries().empty());
}
