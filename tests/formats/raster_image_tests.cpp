/*
 * Checks the PNG and JPEG encoders and file writers against OpenCV, which decodes every output and
 * serves as the reference JPEG encoder. Picture builds a deterministic image whose row padding
 * holds 0xEE, so any padding byte that leaks into the output changes the decoded pixels. asDecoded
 * gives the pixels as OpenCV would decode them, and same compares size, type and every value
 * exactly. The tests cover every layout and padding in kShapes, JPEG parity at qualities 80 and
 * 85, refusals that return errors, cv::Mat regions, and whole-file writes that leave the old file
 * after a failure.
 */
#include "formats/raster_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// A deterministic, busy image (every channel and row differs), with rows
// padded by `padding` bytes that must never be encoded.
struct Picture {
    std::vector<uint8_t> bytes;
    RasterView view;
    // Each row is width * channels bytes plus padding: a 37-wide grey image with padding 3 has a
    // stride of 40, so row 1 starts at byte 40 and bytes 37 to 39 of every row stay 0xEE.
    Picture(int width, int height, PixelLayout layout, size_t padding = 0) {
        const int channels = channelsOf(layout);
        const size_t stride = static_cast<size_t>(width) * channels + padding;
        // The buffer is filled with 0xEE first so the padding, which the loop below skips, holds a
        // known value that is not pixel data.
        bytes.assign(stride * height, 0xEE);
        // The mixed terms make neighbouring bytes, channels and rows differ, so a swapped channel,
        // a shifted row or a wrong stride shows up as a pixel difference.
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width * channels; ++c)
                bytes[r * stride + c] =
                    static_cast<uint8_t>((r * 37 + c * 11 + (c % 3) * 90) ^ (r * c));
        view = {bytes.data(), width, height, stride, layout};
    }
    // The pixels as the test-side decoder returns them (BGR order for colour).
    cv::Mat asDecoded() const {
        const int channels = channelsOf(view.layout);
        // The pixels are wrapped without copying, with the view's stride as the step so padding is
        // skipped; clone then makes a compact copy before any colour conversion.
        cv::Mat m(view.height, view.width, channels == 1 ? CV_8UC1 : CV_8UC3,
                  const_cast<uint8_t*>(view.pixels), view.stride);
        cv::Mat out = m.clone();
        // OpenCV decodes colour to BGR, so RGB pixels are reordered to match what decode returns;
        // Grey and Bgr need no change.
        if (view.layout == PixelLayout::Rgb) cv::cvtColor(out, out, cv::COLOR_RGB2BGR);
        return out;
    }
};

cv::Mat decode(const std::string& bytes) {
    // IMREAD_UNCHANGED keeps a grey image at one channel, so a grey encode is compared against a
    // CV_8UC1 matrix rather than a converted three-channel one.
    return cv::imdecode(
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
        cv::IMREAD_UNCHANGED);
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // NORM_INF is the largest absolute difference, so zero means every value matches; size and
    // type are checked first because norm needs matching matrices.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Shape {
    int width, height;
    PixelLayout layout;
    size_t padding;
};
// Covers a single pixel, odd widths, padding of 1, 3 and 5 bytes, all three layouts and a wide
// two-row image.
const Shape kShapes[] = {
    {1, 1, PixelLayout::Grey, 0},  {37, 13, PixelLayout::Grey, 3}, {37, 13, PixelLayout::Bgr, 0},
    {64, 40, PixelLayout::Bgr, 5}, {23, 17, PixelLayout::Rgb, 1},  {300, 2, PixelLayout::Rgb, 0},
};

TEST(RasterImage, PngDecodesToTheSamePixelsInEveryLayout) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Picture p(s.width, s.height, s.layout, s.padding);
        std::string png, error;
        ASSERT_TRUE(encodePng(p.view, png, error)) << error;
        EXPECT_TRUE(same(decode(png), p.asDecoded()));
    }
}

// The same quality and chroma settings as the imaging library's own encoder:
// both decode to the same pixels.
TEST(RasterImage, JpegMatchesTheImagingLibrarysEncoderAtTheReportQualities) {
    for (const Shape& s : kShapes) {
        for (int quality : {80, 85}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " q" +
                         std::to_string(quality));
            Picture p(s.width, s.height, s.layout, s.padding);
            std::string jpeg, error;
            ASSERT_TRUE(encodeJpeg(p.view, quality, jpeg, error)) << error;
            std::vector<uchar> theirs;
            ASSERT_TRUE(
                cv::imencode(".jpg", p.asDecoded(), theirs, {cv::IMWRITE_JPEG_QUALITY, quality}));
            // Decoded pixels are compared rather than bytes, so the two encoders may differ in
            // headers or markers as long as the image data matches.
            EXPECT_TRUE(same(decode(jpeg), cv::imdecode(theirs, cv::IMREAD_UNCHANGED)));
        }
    }
}

// Bad images and the libraries' own refusals (sizes beyond a format's limits,
// which reach their error exits) come back as errors; the process goes on.
TEST(RasterImage, FaultsAreErrorsNotExits) {
    Picture tiny(4, 4, PixelLayout::Bgr);
    RasterView noPixels = tiny.view, empty = tiny.view, shortStride = tiny.view;
    noPixels.pixels = nullptr;
    empty.height = 0;
    // A 4-pixel BGR row needs 12 bytes, so a stride of 11 is one byte short.
    shortStride.stride = 11;
    // These single-row images pass the view checks and reach the libraries, whose own width limits
    // refuse them.
    Picture wideForJpeg(70000, 1, PixelLayout::Grey), wideForPng(2000000, 1, PixelLayout::Grey);
    std::string bytes, error;
    for (const RasterView& bad : {noPixels, empty, shortStride, wideForPng.view}) {
        // Cleared for each case so that a non-empty error shows this case set its own message.
        error.clear();
        EXPECT_FALSE(encodePng(bad, bytes, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(bytes.empty());
    }
    for (const RasterView& bad : {noPixels, empty, shortStride, wideForJpeg.view}) {
        error.clear();
        EXPECT_FALSE(encodeJpeg(bad, 85, bytes, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(bytes.empty());
    }
    // error holds the message of the last JPEG case, the 70000-wide image, because that loop ends
    // with it.
    EXPECT_NE(error.find("65500"), std::string::npos) << error;  // libjpeg's own reason
    // Qualities just outside the accepted range are refused even for a valid image.
    for (int quality : {0, 101})
        EXPECT_FALSE(encodeJpeg(tiny.view, quality, bytes, error));
    // Both encoders still work after a fault.
    EXPECT_TRUE(encodeJpeg(tiny.view, 85, bytes, error)) << error;
    EXPECT_TRUE(encodePng(tiny.view, bytes, error)) << error;
}

// A matrix's region (rows apart by the whole matrix's step) is encoded as
// itself; matrices of other depths or channel counts are refused.
TEST(RasterImage, MatrixViews) {
    cv::Mat whole(30, 40, CV_8UC3);
    cv::randu(whole, 0, 256);
    // The region's rows hold 17 * 3 = 51 bytes of pixels but lie 40 * 3 = 120 bytes apart in
    // memory, so rasterOf has to carry the parent's step.
    const cv::Mat region = whole(cv::Rect(3, 5, 17, 11));
    std::string png, error;
    ASSERT_TRUE(encodePng(rasterOf(region), png, error)) << error;
    EXPECT_TRUE(same(decode(png), region));
    cv::Mat grey;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    ASSERT_TRUE(encodePng(rasterOf(grey), png, error)) << error;
    EXPECT_TRUE(same(decode(png), grey));
    // 16-bit depth, four channels and two channels are each refused by both encoders.
    for (const cv::Mat& other :
         {cv::Mat(4, 4, CV_16UC1, cv::Scalar(7)), cv::Mat(4, 4, CV_8UC4, cv::Scalar(7)),
          cv::Mat(4, 4, CV_8UC2, cv::Scalar(7))}) {
        EXPECT_FALSE(encodePng(rasterOf(other), png, error));
        EXPECT_FALSE(encodeJpeg(rasterOf(other), 85, png, error));
    }
}

TEST(RasterImage, FilesAreWrittenWholeAndFailuresLeaveTheOldFile) {
    test_support::TempDir dir;
    Picture p(30, 20, PixelLayout::Bgr, 2);
    const auto png = dir.path / "view.png", jpg = dir.path / "strip.jpg";
    std::string error, expected;
    ASSERT_TRUE(writePng(png.string(), p.view, error)) << error;
    ASSERT_TRUE(encodePng(p.view, expected, error));
    // The file holds exactly the bytes that encodePng returns for the same view.
    EXPECT_EQ(fileText(png), expected);
    ASSERT_TRUE(writeJpeg(jpg.string(), p.view, 80, error)) << error;
    ASSERT_TRUE(encodeJpeg(p.view, 80, expected, error));
    EXPECT_EQ(fileText(jpg), expected);

    RasterView bad = p.view;
    // A stride of 1 is shorter than one 30-pixel BGR row, so both writes fail, and each error has
    // to name its target path.
    bad.stride = 1;
    EXPECT_FALSE(writePng(png.string(), bad, error));
    EXPECT_NE(error.find(png.string()), std::string::npos) << error;
    EXPECT_FALSE(writeJpeg(jpg.string(), bad, 80, error));
    EXPECT_NE(error.find(jpg.string()), std::string::npos) << error;
    const auto missing = dir.path / "no-such-dir" / "x.png";
    EXPECT_FALSE(writePng(missing.string(), p.view, error));
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;

    // The PNG written first still decodes to the original picture after the failed writes to its
    // path.
    EXPECT_TRUE(same(cv::imread(png.string(), cv::IMREAD_UNCHANGED), p.asDecoded()));
    // Only view.png and strip.jpg remain, so the failed writes left no temporary or partial files
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

}  // namespace
