/*
 * Turns one slice of an 8-bit grey volume into an OpenCV BGR image and paints markers on it: the
 * landmark disc through forEachDiscPixel, and a green ring through a pixel writer that checks
 * bounds.
 */
#include "detector/slice_image.h"

#include "detector/landmark_disc.h"

namespace {

void paint(cv::Mat& image, int64_t x, int64_t y, const cv::Vec3b& colour) {
    // Coordinates arrive as int64 so that x + i near the int32 limits cannot overflow; pixels
    // outside the image are dropped.
    if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) return;
    image.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x)) = colour;
}

}  // namespace

cv::Mat renderSlice(const uint8_t* volume, int32_t dimX, int32_t dimY, int32_t dimZ, int32_t z) {
    cv::Mat image(dimY, dimX, CV_8UC3);
    if (z < 0 || z >= dimZ) return image;
    // Each slice holds dimX * dimY voxels with x fastest; the offset is formed in 64 bits.
    const uint8_t* slice = volume + int64_t(z) * dimX * dimY;
    for (int32_t y = 0; y < dimY; ++y) {
        cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        for (int32_t x = 0; x < dimX; ++x) {
            uint8_t g = slice[int64_t(y) * dimX + x];
            row[x] = cv::Vec3b(g, g, g);
        }
    }
    return image;
}

void drawLandmarkDisc(cv::Mat& image, int32_t x, int32_t y) {
    const cv::Vec3b red(kDiscBgr[0], kDiscBgr[1], kDiscBgr[2]);
    forEachDiscPixel(x, y, image.cols, image.rows,
                     [&](int32_t px, int32_t py) { image.at<cv::Vec3b>(py, px) = red; });
}

void drawReferenceRing(cv::Mat& image, int32_t x, int32_t y) {
    for (int i = -6; i <= 6; ++i)
        for (int j = -6; j <= 6; ++j) {
            int d = i * i + j * j;
            if (d > 25 && d <= 36) paint(image, int64_t(x) + i, int64_t(y) + j, {0, 255, 0});
        }
}
