/*
 * Checks the raw volume format: a 12-byte size file of three little-endian int32 dimensions,
 * beside a voxel file of int16 values. Size bytes are built with volumeSizeFileBytes and parsed
 * back with each fault named. A pair written by writeRawVolume is read back through
 * readVolumeSizeFile and readVoxelFile. A failed rewrite has to leave the earlier pair whole, with
 * no temporary files.
 */
#include "formats/raw_volume.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RawVolume, SizeBytesParseBackOrNameTheirFault) {
    // A Case's byte count may be shorter than the 12 bytes built. The voxel limits are worked out
    // in the table: 65536 * 32768 = 2^31, one more than INT32_MAX, and INT32_MAX cubed needs 96
    // bits, so both are refused, while 46341 * 46340 = 2147441940 stays below 2147483647 and is
    // accepted.
    struct Case {
        std::vector<int32_t> dims;
        size_t bytes;
        VolumeSizeFault fault;
    } cases[] = {
        {{3, 2, 1}, 12, VolumeSizeFault::None},
        {{3, 2, 1}, 11, VolumeSizeFault::Short},
        {{3, 0, 1}, 12, VolumeSizeFault::NotPositive},
        {{3, 2, -1}, 12, VolumeSizeFault::NotPositive},
        {{65536, 32768, 1}, 12, VolumeSizeFault::TooManyVoxels},
        {{INT32_MAX, INT32_MAX, INT32_MAX}, 12, VolumeSizeFault::TooManyVoxels},  // 96-bit product
        {{46341, 46340, 1}, 12, VolumeSizeFault::None},  // 2147441940 voxels still fit
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes =
            volumeSizeFileBytes(VolumeDims{c.dims[0], c.dims[1], c.dims[2]});
        VolumeDims parsed;
        EXPECT_EQ(parseVolumeSize(bytes.data(), c.bytes, parsed), c.fault)
            << c.dims[0] << " " << c.dims[1] << " " << c.dims[2] << " in " << c.bytes;
        // With all 12 bytes present, dimY is filled in even when a fault is reported, as the
        // NotPositive and TooManyVoxels cases show.
        if (c.bytes == 12) {
            EXPECT_EQ(parsed.dimY, c.dims[1]);
        }
    }
}

TEST(RawVolume, WrittenPairReadsBack) {
    TempDir t;
    const int16_t voxels[6] = {-1000, 1, 32767, -32768, 0, 7};
    const std::string sizePath = (t.path / "v_size.bin").string();
    const std::string voxelPath = (t.path / "v.bin").string();
    ASSERT_EQ(writeRawVolume(sizePath, voxelPath, VolumeDims{3, 2, 1}, voxels), "");
    // Each dimension takes four little-endian bytes: 3, 2, 1.
    EXPECT_EQ(readAll(sizePath), std::string("\3\0\0\0\2\0\0\0\1\0\0\0", 12));
    // -1000 is 0xFC18, stored low byte first as 18 FC, followed by 1 as 01 00.
    EXPECT_EQ(readAll(voxelPath).substr(0, 4), std::string("\x18\xFC\x01\x00", 4));

    VolumeDims dims;
    VolumeFileFault fileFault;
    ASSERT_EQ(readVolumeSizeFile(sizePath, dims, fileFault), VolumeSizeFault::None);
    ASSERT_EQ(fileFault, VolumeFileFault::None);
    std::unique_ptr<int16_t[]> raw;
    int64_t held = 0;
    ASSERT_EQ(readVoxelFile(voxelPath, 6, raw, held), VolumeFileFault::None);
    EXPECT_EQ(std::memcmp(raw.get(), voxels, sizeof voxels), 0);
    // One voxel more than the file holds: refused, with what the file holds.
    EXPECT_EQ(readVoxelFile(voxelPath, 7, raw, held), VolumeFileFault::Short);
    // Seven voxels need 14 bytes; the file has 12, which held reports, and raw is released rather
    // than left half filled.
    EXPECT_EQ(held, 12);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(readVoxelFile((t.path / "none.bin").string(), 1, raw, held),
              VolumeFileFault::CannotOpen);
}

// When the second file cannot be written, the earlier pair stays whole: a
// size file never describes a voxel file it does not belong to.
TEST(RawVolume, FailedWriteLeavesTheEarlierPair) {
    TempDir t;
    const int16_t before[2] = {1, 2};
    const std::string voxelPath = (t.path / "v.bin").string();
    ASSERT_EQ(
        writeRawVolume((t.path / "v_size.bin").string(), voxelPath, VolumeDims{2, 1, 1}, before),
        "");
    const int16_t after[4] = {3, 4, 5, 6};
    // The size file's directory does not exist, so this write fails even though the voxel path is
    // writable.
    const std::string error = writeRawVolume((t.path / "missing" / "v_size.bin").string(),
                                             voxelPath, VolumeDims{4, 1, 1}, after);
    EXPECT_NE(error.find("missing/v_size.bin"), std::string::npos) << error;
    // The voxel file still holds 1 and 2 in little-endian, not the four new values.
    EXPECT_EQ(readAll(voxelPath), std::string("\1\0\2\0", 4));
    // No file with .tmp in its name is left in the directory after the failure.
    for (const auto& entry : fs::directory_iterator(t.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
