/*
 * Tests the training-set builder: cropAroundLandmark directly against a voxel-by-voxel reference,
 * and the mktrainset program run on generated raw volumes. makeVolume produces repeatable
 * pseudo-random voxels, writeVolume stores them as a size file and a voxel file, and
 * expectedCropVoxel gives the reference value of any crop voxel for a landmark. The program's
 * single output file is compared crop by crop with normalizeIntensities applied to each whole
 * volume and then cropped. Bad lists must fail with status 1 and leave the output directory empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detector/normalize.h"
#include "support/test_support.h"
#include "trainer/training_crop.h"

namespace fs = std::filesystem;

namespace {

using test_support::CommandResult;
using test_support::TempDir;

CommandResult runMktrainset(const fs::path& list, const fs::path& outDir) {
    // Paths are single-quoted for the shell, so they may contain spaces but not single quotes.
    return test_support::runCommand(std::string(MKTRAINSET_PATH) + " '" + list.string() + "' '" +
                                    outDir.string() + "'");
}

struct Volume {
    int32_t dimX, dimY, dimZ;
    std::vector<int16_t> voxels;
};

Volume makeVolume(int32_t dimX, int32_t dimY, int32_t dimZ, int seed) {
    Volume v{dimX, dimY, dimZ, {}};
    v.voxels.resize(size_t(dimX) * dimY * dimZ);
    // A linear congruential generator with unsigned wraparound, seeded per volume so each volume
    // differs but is the same on every run.
    uint32_t state = 12345u + seed;
    for (int16_t& value : v.voxels) {
        state = state * 1103515245u + 12345u;
        // Uses the state's high bits; values fall in -1000 to 1999.
        value = static_cast<int16_t>(int((state >> 16) % 3000) - 1000);
    }
    return v;
}

void writeVolume(const Volume& v, const fs::path& sizePath, const fs::path& voxelPath) {
    int32_t dims[3] = {v.dimX, v.dimY, v.dimZ};
    // Dimensions and voxels are written in host byte order; each temporary stream flushes and
    // closes at the end of its statement.
    std::ofstream(sizePath, std::ios::binary).write(reinterpret_cast<const char*>(dims), 12);
    std::ofstream(voxelPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.voxels.data()), v.voxels.size() * 2);
}

// The crop written the plain way: one voxel at a time.
uint8_t expectedCropVoxel(const std::vector<uint8_t>& grey, const Volume& v, int lx, int ly, int lz,
                          int x, int y, int z) {
    // The crop is 160 by 160 by 80 with the landmark at crop voxel (80, 80, 40): for landmark
    // (100, 85, 45), crop voxel (0, 0, 0) reads volume voxel (20, 5, 5).
    int vx = lx - 80 + x, vy = ly - 80 + y, vz = lz - 40 + z;
    // Crop voxels beyond any face of the volume are 0.
    if (vx < 0 || vy < 0 || vz < 0 || vx >= v.dimX || vy >= v.dimY || vz >= v.dimZ) return 0;
    return grey[(size_t(vz) * v.dimY + vy) * v.dimX + vx];
}

TEST(Mktrainset, CropPutsTheLandmarkAtTheCentreAndZeroOutside) {
    const int32_t dimX = 200, dimY = 170, dimZ = 90;
    std::vector<uint8_t> volume(size_t(dimX) * dimY * dimZ);
    for (size_t i = 0; i < volume.size(); ++i)
        volume[i] = static_cast<uint8_t>(1 + i % 251);
    const Volume shape{dimX, dimY, dimZ, {}};
    const struct {
        int x, y, z;
    } landmarks[] = {{100, 85, 45}, {0, 0, 0}, {199, 169, 89}, {5, 160, 44}, {80, 80, 40}};
    std::vector<uint8_t> image(kCropBytes);
    for (const auto& l : landmarks) {
        cropAroundLandmark(volume.data(), dimX, dimY, dimZ, l.x, l.y, l.z, image.data());
        // The crop's centre voxel must equal the landmark's own voxel.
        EXPECT_EQ(image[(40 * 160 + 80) * 160 + 80],
                  volume[(size_t(l.z) * dimY + l.y) * dimX + l.x]);
        for (int z = 0; z < 80; ++z)
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 160; ++x)
                    ASSERT_EQ(image[(size_t(z) * 160 + y) * 160 + x],
                              expectedCropVoxel(volume, shape, l.x, l.y, l.z, x, y, z))
                        << "landmark " << l.x << "," << l.y << "," << l.z << " at " << x << "," << y
                        << "," << z;
    }
    // A crop that misses the volume altogether is all zero.
    cropAroundLandmark(volume.data(), dimX, dimY, dimZ, 1000, 5, 5, image.data());
    EXPECT_EQ(std::count(image.begin(), image.end(), 0), kCropBytes);
}

TEST(Mktrainset, WritesFortyNormalisedCropsInListOrder) {
    TempDir dir;
    std::vector<Volume> volumes;
    std::vector<std::array<int, 3>> landmarks;
    std::ofstream list(dir.path / "list.txt");
    list << "# forty small volumes\n";
    for (int i = 0; i < 40; ++i) {
        // Small volumes of varied shape, so that every crop leaves its volume, and
        // bright corners that make the whole volume's statistics differ from the crop's.
        Volume v = makeVolume(170 + i % 3, 30 + i, 12 + i % 5, i);
        v.voxels[0] = 3000;
        volumes.push_back(v);
        // Landmarks stay inside their volume: x up to 156, y from 23 to 29, z up to 11.
        landmarks.push_back({i * 4, 29 - i % 7, i % 12});
        std::string name = "v" + std::to_string(i);
        writeVolume(v, dir.path / (name + "_size.bin"), dir.path / (name + ".bin"));
        list << name << "_size.bin " << name << ".bin " << landmarks[i][0] << ' ' << landmarks[i][1]
             << ' ' << landmarks[i][2] << '\n';
    }
    list.close();
    fs::create_directory(dir.path / "out");
    CommandResult run = runMktrainset(dir.path / "list.txt", dir.path / "out");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2, 7, 8, 13, 16, 24, 28, 32, 38, 39"), std::string::npos);

    fs::path file = dir.path / "out" / "voxel50_h1";
    // 40 crops of 160 × 160 × 80 = 2,048,000 bytes each.
    ASSERT_EQ(fs::file_size(file), 81920000u);
    std::vector<uint8_t> set(81920000);
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(set.data()), set.size());
    for (int i = 0; i < 40; ++i) {
        const Volume& v = volumes[i];
        std::vector<uint8_t> grey(v.voxels.size());
        // Normalised over the whole volume, bright first voxel included, before cropping, so the
        // program must do the same for the bytes to match.
        normalizeIntensities(v.voxels.data(), static_cast<int32_t>(v.voxels.size()), grey.data());
        // Crop i starts at byte i × kCropBytes, so output order is list order.
        const uint8_t* image = set.data() + size_t(i) * kCropBytes;
        for (int z = 0; z < 80; ++z)
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 160; ++x)
                    ASSERT_EQ(image[(size_t(z) * 160 + y) * 160 + x],
                              expectedCropVoxel(grey, v, landmarks[i][0], landmarks[i][1],
                                                landmarks[i][2], x, y, z))
                        << "image " << i << " at " << x << "," << y << "," << z;
    }
}

TEST(Mktrainset, BadListsAndVolumesFailWithoutOutput) {
    TempDir dir;
    Volume v = makeVolume(20, 20, 10, 1);
    writeVolume(v, dir.path / "a_size.bin", dir.path / "a.bin");
    // A voxel file one voxel short.
    writeVolume(v, dir.path / "short_size.bin", dir.path / "short.bin");
    // Removing two bytes drops exactly one int16 voxel.
    fs::resize_file(dir.path / "short.bin", v.voxels.size() * 2 - 2);
    auto listOf = [&](int lines, const std::string& last) {
        std::string text;
        for (int i = 0; i < lines - 1; ++i)
            text += "a_size.bin a.bin 10 10 5\n";
        return text + last + "\n";
    };
    // On the 20 × 20 × 10 volume a y of 20 lies outside, so the upper bound is exclusive; list
    // errors are reported as file and line.
    const struct {
        const char* name;
        std::string list;
        const char* expected;
    } cases[] = {
        {"39 volumes", listOf(39, "a_size.bin a.bin 1 1 1"), "exactly 40"},
        {"41 volumes", listOf(41, "a_size.bin a.bin 1 1 1"), "exactly 40"},
        {"landmark outside", listOf(40, "a_size.bin a.bin 10 20 5"), "outside the volume"},
        {"missing volume", listOf(40, "b_size.bin b.bin 1 1 1"), "b_size.bin"},
        {"short voxel file", listOf(40, "short_size.bin short.bin 1 1 1"), "short.bin"},
        {"not a number", listOf(40, "a_size.bin a.bin 1 one 1"), "list.txt:40"},
        {"missing field", listOf(40, "a_size.bin a.bin 1 1"), "list.txt:40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.path / "list.txt") << c.list;
        // The output directory is recreated empty for each case so nothing from an earlier case
        // affects the emptiness check.
        fs::remove_all(dir.path / "out");
        fs::create_directory(dir.path / "out");
        CommandResult run = runMktrainset(dir.path / "list.txt", dir.path / "out");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        EXPECT_TRUE(fs::is_empty(dir.path / "out"));
    }
}

}  // namespace
