// One slice of a normalised volume as the detector's viewer shows it: grey values
// in all three channels, the landmark disc in pure red.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// The dimY x dimX 8-bit BGR image of slice z (0 <= z < dimZ) of `volume`
// (dimX x dimY x dimZ grey values, x fastest): each channel holds the grey value.
cv::Mat renderSlice(const uint8_t* volume, int32_t dimX, int32_t dimY, int32_t dimZ, int32_t z);

// Paints the detector's landmark disc (landmark_disc.h) around column x,
// row y; pixels outside the image are skipped.
void drawLandmarkDisc(cv::Mat& image, int32_t x, int32_t y);

// Paints a ring (offsets with 25 < i*i + j*j <= 36) around column x, row y in pure
// green: a second marker that stays clear of a landmark disc at the same place.
void drawReferenceRing(cv::Mat& image, int32_t x, int32_t y);
