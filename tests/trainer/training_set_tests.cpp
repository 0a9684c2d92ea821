/*
 * Tests the training set's setup. initBuffers sets the fixed sizes (40 images of 160 x 160 x 80, a
 * 100 x 100 x 50 sampling box) and gives each of Q, QL and QR 20000000 slots. initSpacingScale
 * sets every spacing factor to 1. loadTrainingSet reads the whole voxel file into the store,
 * printing one line per image, and rejects absent or short files. The last test checks the
 * session's closing line, which gives the elapsed hours.
 */
#include <gtest/gtest.h>

#include "tests/trainer/trainer_fixture.h"
#include "trainer/session.h"
#include "trainer/training_set.h"

using namespace trainer_test;

TEST(TrainingSet, InitBuffersSetsTheFixedSizesForTheWorstCase) {
    TrainingSet ts;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initBuffers(ts));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "initialized Q QL QR F DIR...\n");
    EXPECT_EQ(ts.sizeX, 160);
    EXPECT_EQ(ts.sizeY, 160);
    EXPECT_EQ(ts.sizeZ, 80);
    EXPECT_EQ(ts.imageCount, 40);
    EXPECT_EQ(ts.boxX, 100);
    EXPECT_EQ(ts.boxY, 100);
    EXPECT_EQ(ts.boxZ, 50);
    EXPECT_EQ(ts.imageSizeX, std::vector<int32_t>(40, 160));
    EXPECT_EQ(ts.imageSizeY, std::vector<int32_t>(40, 160));
    EXPECT_EQ(ts.imageSizeZ, std::vector<int32_t>(40, 80));
    EXPECT_EQ(ts.Q.capacity, 20000000);
    EXPECT_EQ(ts.QL.capacity, 20000000);
    EXPECT_EQ(ts.QR.capacity, 20000000);
    // 160 * 160 * 80 voxels times 40 images gives 81920000.
    EXPECT_EQ(ts.voxelCount(), 81920000);

    initSpacingScale(ts);
    for (const auto* factors : {&ts.SpacingScale.x, &ts.SpacingScale.y, &ts.SpacingScale.z}) {
        EXPECT_EQ(*factors, std::vector<double>(40, 1.0));
    }
}

class TrainingSetFile : public InTempDir {};

TEST_F(TrainingSetFile, LoadsTheFileAsTheVoxelStoreAndCountsEveryVoxel) {
    std::string bytes(static_cast<size_t>(kTrainingSetBytes), '\0');
    // The pattern varies byte by byte, and the distinct last byte 0xA5 shows that the file was
    // read to its very end.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>((k * 131 + k / 7) & 0xFF);
    bytes.back() = static_cast<char>(0xA5);
    writeFile("voxel50_h1", bytes);

    TrainingSet ts;
    setFixedSizes(ts);
    ASSERT_TRUE(allocateBuffers(ts, 1));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadTrainingSet(ts, path("voxel50_h1")));
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += std::to_string(i) + "\n";
    expected += "81920000 voxels are loaded\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    EXPECT_EQ(0, std::memcmp(ts.voxels.get(), bytes.data(), bytes.size()));
    // The index is x + 160 * (y + 160 * (z + 80 * image)). For (39, 159, 159, 79) that is 159 +
    // 160 * 511999 = 81919999, the last voxel.
    EXPECT_EQ(ts.voxelIndex(39, 159, 159, 79), 81919999);
    EXPECT_EQ(ts.voxels[ts.voxelIndex(39, 159, 159, 79)], 0xA5);
    EXPECT_EQ(ts.voxels[ts.voxelIndex(3, 5, 7, 11)],
              static_cast<uint8_t>(bytes[5 + 160 * (7 + 160 * (11 + 80 * 3))]));
}

TEST_F(TrainingSetFile, MissingOrShortFileIsReportedInOneLine) {
    // A file shorter than the full size is rejected, and the message gives its actual length: 1000
    // bytes here, or 0 for the empty file.
    writeFile("short", std::string(1000, 'x'));
    writeFile("empty", "");
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"absent", "cannot open the training set file absent\n"},
        {"short", "training set file short is too short: 1000 bytes instead of 81920000\n"},
        {"empty", "training set file empty is too short: 0 bytes instead of 81920000\n"},
    };
    TrainingSet ts;
    setFixedSizes(ts);
    ASSERT_TRUE(allocateBuffers(ts, 1));
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(loadTrainingSet(ts, path(c.name)));
        EXPECT_EQ(shown(testing::internal::GetCapturedStdout()), c.message);
    }
}

// The hours are the milliseconds divided by 3600000, printed with two decimals: 5400000 gives
// 1.50, 18000 is 0.005 and shows 0.01, and 17999 shows 0.00.
TEST(Session, EndsWithTheElapsedHours) {
    const struct {
        int64_t milliseconds;
        const char* hours;
    } cases[] = {{0, "0.00"}, {5400000, "1.50"}, {17999, "0.00"}, {18000, "0.01"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        printSessionEnd(c.milliseconds);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("\nended session ZIZ0\ntook ") + c.hours + " hours\n");
    }
}
