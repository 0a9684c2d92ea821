/*
 * Checks Volume::load on size and voxel files written into a scratch directory: the order of its
 * stage callbacks, the dimensions and normalized voxels it keeps, and the text of each fault.
 * loadFrom turns the stages into the console lines a caller prints, appends the fault's line, and
 * checks that load itself writes nothing to standard output. A failed load must leave the voxel
 * buffer empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "detector/volume.h"
#include "tests/detector/test_support.h"
#include "tests/detector/tree_bytes.h"

namespace {

// loadFrom fills ok and console; volume is the object load() works on, and the stage callback
// reads it back while loading is under way.
struct LoadRun {
    bool ok;
    std::string console;  // the stages as ferrowin prints them, then the fault's line
    Volume volume;
};

// Loads as ferrowin does, writing the stages and the fault into run.console.
void loadFrom(const ScratchDir& dir, LoadRun& run) {
    std::string& out = run.console;
    const std::string printed = consoleOf([&] {
        const std::string fault = run.volume.load(
            dir.file("ct_001_size.bin"), dir.file("ct_001.bin"), [&](VolumeLoadStage stage) {
                const Volume& v = run.volume;
                switch (stage) {
                    case VolumeLoadStage::ReadingSize:
                        out += "\treading size...";
                        break;
                    // This stage reads dimX, dimY and dimZ from the volume being loaded, so load
                    // must store them before it raises SizeRead.
                    case VolumeLoadStage::SizeRead:
                        out += "OK\n\t\t [" + std::to_string(v.dimX) + ", " +
                               std::to_string(v.dimY) + ", " + std::to_string(v.dimZ) + "]\n";
                        break;
                    case VolumeLoadStage::ReadingVoxels:
                        out += "\treading voxels...";
                        break;
                    case VolumeLoadStage::VoxelsRead:
                        out += "OK\n\tnormalizing...";
                        break;
                    case VolumeLoadStage::Normalized:
                        out += "OK\n";
                        break;
                }
            });
        run.ok = fault.empty();
        if (!run.ok) out += fault + "\n";
    });
    EXPECT_EQ(printed, "");  // the loader never prints
}

// The six voxels alternate -1 and 1, giving mean 0 and sd 1, so they normalize to 97 and 160. If
// the surplus 12345 took part, the mean and the sd would shift and both grey values would change.
TEST(VolumeLoad, ReadsSizesAndNormalisesVoxels) {
    ScratchDir dir;
    const int32_t dims[4] = {3, 2, 1, 99};  // bytes after the third value are not read
    const int16_t raw[7] = {-1, 1, -1, 1, -1, 1, 12345};  // surplus voxel ignored
    ASSERT_TRUE(writeBytes(dir.file("ct_001_size.bin"), dims, sizeof dims));
    ASSERT_TRUE(writeBytes(dir.file("ct_001.bin"), raw, sizeof raw));
    LoadRun run;
    loadFrom(dir, run);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.console,
              "\treading size...OK\n\t\t [3, 2, 1]\n\treading voxels...OK\n\tnormalizing...OK\n");
    EXPECT_EQ(run.volume.dimX, 3);
    EXPECT_EQ(run.volume.dimY, 2);
    EXPECT_EQ(run.volume.dimZ, 1);
    EXPECT_EQ(run.volume.voxels, (std::vector<uint8_t>{97, 160, 97, 160, 97, 160}));
}

// Faults found before the size is known stop right after "reading size..."; faults in the voxel
// file come after the echoed dimensions [4, 2, 2].
TEST(VolumeLoad, MissingShortOrUnusableFilesFail) {
    const std::string sizeStage = "\treading size...";
    const std::string voxelStage = "\treading size...OK\n\t\t [4, 2, 2]\n\treading voxels...";
    // 8 bytes fall short of the 12 that three int32 dimensions need. 65536 × 65536 × 1 = 2^32
    // voxels exceeds 2147483647. 31 bytes hold 15 whole int16 voxels of the 4 × 2 × 2 = 16 the
    // size file asks for.
    struct Case {
        const char* name;
        std::vector<int32_t> dims;  // empty: no size file
        size_t voxelBytes;          // with writeVoxels
        bool writeVoxels;
        std::string expected;  // the whole output; "@" stands for the scratch directory
    } cases[] = {
        {"no size file", {}, 32, true, sizeStage + "Invalid Size Dir or Size File.\n"},
        {"short size file",
         {4, 2},
         32,
         true,
         sizeStage + "@/ct_001_size.bin: size file is shorter than 12 bytes\n"},
        {"zero dimension",
         {4, 0, 2},
         32,
         true,
         sizeStage + "@/ct_001_size.bin: dimensions [4, 0, 2] must all be positive\n"},
        {"negative dimension",
         {4, 2, -2},
         32,
         true,
         sizeStage + "@/ct_001_size.bin: dimensions [4, 2, -2] must all be positive\n"},
        {"count past 32 bits",
         {65536, 65536, 1},
         32,
         true,
         sizeStage +
             "@/ct_001_size.bin: dimensions [65536, 65536, 1] give more than 2147483647 voxels\n"},
        {"no voxel file", {4, 2, 2}, 0, false, voxelStage + "Invalid Dicom Dir or Dicom File.\n"},
        {"short voxel file",
         {4, 2, 2},
         31,
         true,
         voxelStage + "@/ct_001.bin: voxel file holds 15 of the 16 voxels its size file gives\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (!c.dims.empty()) {
            ASSERT_TRUE(writeBytes(dir.file("ct_001_size.bin"), c.dims.data(), 4 * c.dims.size()));
        }
        if (c.writeVoxels) {
            // Every voxel byte is 1; their values play no part, since each case fails before
            // normalizing.
            std::vector<uint8_t> bytes(c.voxelBytes, 1);
            ASSERT_TRUE(writeBytes(dir.file("ct_001.bin"), bytes.data(), bytes.size()));
        }
        LoadRun run;
        loadFrom(dir, run);
        EXPECT_FALSE(run.ok);
        std::string expected = c.expected;
        // Replaces each @ with this case's scratch directory, so the expected text matches the
        // full paths in the faults.
        for (size_t at; (at = expected.find('@')) != std::string::npos;)
            expected.replace(at, 1, dir.path);
        EXPECT_EQ(run.console, expected);
        // A failed load leaves no voxels behind, even when the size file was read.
        EXPECT_TRUE(run.volume.voxels.empty());
    }
}

}  // namespace
