/*
 * Runs the slicepng executable on a small volume written to a temporary directory and checks the
 * PNG it makes pixel by pixel. Fixture writes the three dimensions as int32 and the voxels as
 * int16, and computes the expected grey of every voxel with the detector's normalizeIntensities.
 * Outside the markers a pixel must equal that grey in all three channels; a filled red disc of
 * radius 4 marks --landmark on its own slice, and a green ring between radii 5 and 6 marks --true.
 * Failing requests must exit with status 1 or 2, print a "slicepng:" message and leave an existing
 * output file untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "detector/normalize.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;

// The arguments are appended to SLICEPNG_PATH after one space and run as a single command; the
// exit status is returned and the captured output is stored only when output is given.
int runSlicepng(const std::string& arguments, std::string* output = nullptr) {
    test_support::CommandResult run =
        test_support::runCommand(std::string(SLICEPNG_PATH) + " " + arguments);
    if (output) *output = run.output;
    return run.status;
}

constexpr int kDimX = 40, kDimY = 30, kDimZ = 4;

// A volume with a different gradient in every slice, and the grey values the
// detector would make of it.
struct Fixture {
    TempDir dir;
    std::vector<int16_t> raw;
    std::vector<uint8_t> grey;
    std::string volumeArgs;

    Fixture() {
        // Values run from -203 (x 0, y 29, z 0) to 657 (x 39, y 0, z 3), so they fit int16, and
        // each slice lies 50 above the one before, so a wrong slice shows.
        raw.resize(kDimX * kDimY * kDimZ);
        for (int z = 0; z < kDimZ; ++z)
            for (int y = 0; y < kDimY; ++y)
                for (int x = 0; x < kDimX; ++x)
                    raw[(z * kDimY + y) * kDimX + x] =
                        static_cast<int16_t>(x * 13 - y * 7 + z * 50);
        grey.resize(raw.size());
        // The expected grey of voxel (x, y, z) is grey[(z * kDimY + y) * kDimX + x], the same
        // layout as raw.
        normalizeIntensities(raw.data(), static_cast<int32_t>(raw.size()), grey.data());
        int32_t dims[3] = {kDimX, kDimY, kDimZ};
        // 12 bytes are the three int32 dimensions in native byte order; the voxel file holds
        // raw.size() * 2 bytes of int16.
        std::ofstream(dir.path / "v_size.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(dims), 12);
        std::ofstream(dir.path / "v.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.data()), raw.size() * 2);
        volumeArgs =
            "--volume " + (dir.path / "v_size.bin").string() + " " + (dir.path / "v.bin").string();
    }
};

// OpenCV stores pixels as blue, green, red, so (0, 0, 255) is red.
const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0);

TEST(Slicepng, DrawsTheDetectorsDiscOnTheNormalisedSlice) {
    Fixture f;
    const struct {
        int x, y;
        int redPixels;
    } cases[] = {
        {10, 10, 49},  // whole disc
        {0, 15, 29},   // clipped at the left border: columns 0..4 of the disc
        {39, 29, 17},  // clipped at a corner: one quarter and its edges
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::string png = (f.dir.path / "slice.png").string();
        ASSERT_EQ(runSlicepng(f.volumeArgs + " --landmark " + std::to_string(c.x) + " " +
                              std::to_string(c.y) + " 2 --out " + png),
                  0);
        cv::Mat image = cv::imread(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_8UC3);
        ASSERT_EQ(image.rows, kDimY);
        ASSERT_EQ(image.cols, kDimX);
        int red = 0;
        for (int y = 0; y < kDimY; ++y)
            for (int x = 0; x < kDimX; ++x) {
                int i = x - c.x, j = y - c.y;
                cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
                // d <= 16 is the disc of radius 4: rows j = 0, ±1, ±2, ±3, ±4 hold 9, 7, 7, 5 and
                // 1 pixels, 9 + 2 * (7 + 7 + 5 + 1) = 49 in all.
                if (i * i + j * j <= 16) {
                    EXPECT_EQ(pixel, kRed) << x << "," << y;
                    ++red;
                } else {
                    // The landmark's z of 2 selects the slice, so the background must be slice 2's
                    // grey.
                    uint8_t g = f.grey[(2 * kDimY + y) * kDimX + x];
                    EXPECT_EQ(pixel, cv::Vec3b(g, g, g)) << x << "," << y;
                }
            }
        EXPECT_EQ(red, c.redPixels);
    }
}

TEST(Slicepng, OtherSliceAndSecondMarker) {
    Fixture f;
    std::string png = (f.dir.path / "other.png").string();
    // The landmark lies in slice 2; slice 1 shows no disc but the ring of --true.
    ASSERT_EQ(
        runSlicepng(f.volumeArgs + " --landmark 10 10 2 --true 20 15 1 --slice 1 --out " + png), 0);
    cv::Mat image = cv::imread(png, cv::IMREAD_UNCHANGED);
    int red = 0, green = 0;
    for (int y = 0; y < kDimY; ++y)
        for (int x = 0; x < kDimX; ++x) {
            cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
            int i = x - 20, j = y - 15, d = i * i + j * j;
            if (pixel == kRed) ++red;
            // The ring is the pixels with 25 < d <= 36, between radii 5 and 6 around (20, 15).
            if (d > 25 && d <= 36) {
                EXPECT_EQ(pixel, kGreen);
                ++green;
            } else {
                uint8_t g = f.grey[(1 * kDimY + y) * kDimX + x];
                EXPECT_EQ(pixel, cv::Vec3b(g, g, g));
            }
        }
    // A grey pixel has three equal channels and can never equal kRed, so any red would come from
    // the landmark's disc.
    EXPECT_EQ(red, 0);
    EXPECT_GT(green, 0);
}

TEST(Slicepng, RejectsBadRequestsAndKeepsExistingOutput) {
    Fixture f;
    fs::path png = f.dir.path / "kept.png";
    // The output path already holds "previous", which no failing run may overwrite.
    std::ofstream(png) << "previous";
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {f.volumeArgs + " --landmark 10 10 4 --out " + png.string(), 1},  // slice past the end
        {f.volumeArgs + " --landmark 10 10 1 --slice -1 --out " + png.string(), 1},
        {"--volume missing_size.bin missing.bin --landmark 1 1 1 --out " + png.string(), 1},
        {f.volumeArgs + " --landmark 10 ten 1 --out " + png.string(), 2},
        {f.volumeArgs + " --landmark 10 10 1 --out " + (f.dir.path / "a.jpg").string(), 2},
        {f.volumeArgs + " --out " + png.string(), 2},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(runSlicepng(c.args, &output), c.status) << c.args;
        EXPECT_NE(output.find("slicepng:"), std::string::npos) << output;
    }
    std::ifstream kept(png);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "previous");
    // Three entries, v_size.bin, v.bin and kept.png, so no failing run left a.jpg or any other
    // file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path), fs::directory_iterator()), 3);
}

}  // namespace
