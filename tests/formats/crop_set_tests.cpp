/*
 * Tests the crop set file and the rule that marks slots as held out. A CropSet is allocated for a
 * count, filled, written with writeCropSetFile and read back with readCropSetFile. Each call
 * returns an empty string on success; a failing read returns a message naming the path and the
 * fault and leaves the target empty.
 */
#include "formats/crop_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Whole-file raw byte helpers, so damaged files can be built from a good file's bytes.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(HeldOutSlots, RepeatTheFortySlotPatternAndHoldOutAboutAQuarter) {
    // 40 slots: exactly the trainer's fixed held-out slots.
    for (int32_t s = 0; s < 40; ++s)
        EXPECT_EQ(isHeldOutSlot(s), isLeftOutSlot(s)) << s;
    struct Case {
        int32_t count;
        int32_t heldOut;
    } cases[] = {{12, 3},  {13, 3},  {20, 5},   {25, 6},  {39, 9},
                 {40, 10}, {80, 20}, {100, 25}, {160, 40}};
    // The pattern holds out 10 of every 40 slots, so a count gives about a quarter: 13 slots hold
    // out 3, 25 hold out 6, 39 hold out 9.
    for (const Case& c : cases) {
        int32_t n = 0;
        for (int32_t s = 0; s < c.count; ++s)
            n += isHeldOutSlot(s) ? 1 : 0;
        EXPECT_EQ(n, c.heldOut) << c.count << " slots";
    }
    // The pattern repeats with period 40: slot 42 matches slot 2 and slot 41 matches slot 1. Slot
    // -1 is not held out.
    EXPECT_TRUE(isHeldOutSlot(42));
    EXPECT_FALSE(isHeldOutSlot(41));
    EXPECT_FALSE(isHeldOutSlot(-1));
}

TEST(CropSetFile, WritesAndReadsBackItsCountFlagsAndVoxels) {
    TempDir dir;
    CropSet crops;
    ASSERT_EQ(allocateCropSet(crops, 13), "");
    for (int64_t k = 0; k < kCropBytes * 13; ++k)
        crops.voxels[k] = static_cast<uint8_t>((k * 2654435761u) >> 24);
    // Marking a single crop is enough to show whether the flags survive the round trip.
    crops.heldOut[0] = 1;
    const fs::path path = dir.path / "crops";
    ASSERT_EQ(writeCropSetFile(path.string(), crops), "");
    // The file size depends only on the count, which is what the short and long cases below rely
    // on.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), cropSetFileBytes(13));
    // The file starts with an eight-byte tag and then the count, 13 here, in four bytes with the
    // low byte first.
    EXPECT_EQ(readAll(path).substr(0, 12), std::string("LMCROPS1\x0d\0\0\0", 12));

    CropSet back;
    ASSERT_EQ(readCropSetFile(path.string(), back), "");
    EXPECT_EQ(back.count, 13);
    EXPECT_EQ(back.heldOut, crops.heldOut);
    EXPECT_EQ(0, std::memcmp(back.voxels.get(), crops.voxels.get(), kCropBytes * 13));
}

TEST(CropSetFile, RefusesDamagedFilesWithTheFault) {
    TempDir dir;
    CropSet crops;
    ASSERT_EQ(allocateCropSet(crops, 12), "");
    std::memset(crops.voxels.get(), 7, kCropBytes * 12);
    const fs::path good = dir.path / "good";
    ASSERT_EQ(writeCropSetFile(good.string(), crops), "");
    const std::string bytes = readAll(good);

    struct Case {
        const char* name;
        std::string bytes;
        const char* fault;
    } cases[] = {
        {"empty", "", "not a training set"},
        {"raw crops", std::string(100, '\0'), "not a training set"},
        {"short", bytes.substr(0, bytes.size() - 1), "12 crops take"},
        {"long", bytes + "x", "12 crops take"},
        {"count 0", std::string(bytes).replace(8, 4, std::string(4, '\0')), "count 0 outside"},
        {"count huge", std::string(bytes).replace(8, 4, std::string(4, '\xff')), "outside 1.."},
        {"other crop size", std::string(bytes).replace(12, 1, "\x10"), "crops of 16 x 160 x 80"},
        {"bad flag", std::string(bytes).replace(24, 1, "\x02"), "flag of crop 0 is 2"},
    };
    // Offsets follow the header layout: bytes 8..11 hold the count, byte 12 starts the stored crop
    // size, and byte 24 is crop 0's flag, where 2 is refused. The short and long cases are one
    // byte off the size that 12 crops require.
    for (const Case& c : cases) {
        const fs::path path = dir.path / c.name;
        writeAll(path, c.bytes);
        CropSet read;
        const std::string error = readCropSetFile(path.string(), read);
        EXPECT_NE(error.find(path.string() + ": "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.name << ": " << error;
        // A failed read leaves count 0 and no voxel buffer, even when the header itself parsed.
        EXPECT_EQ(read.count, 0) << c.name;
        EXPECT_EQ(read.voxels, nullptr) << c.name;
    }
    CropSet none;
    EXPECT_NE(readCropSetFile((dir.path / "missing").string(), none).find("cannot open"),
              std::string::npos);
    // Allocating zero crops is refused with a message.
    EXPECT_NE(allocateCropSet(none, 0), "");
}

}  // namespace
