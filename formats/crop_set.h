// A training set in memory, and its file: crops of kCropX x kCropY x kCropZ
// voxels (formats/training_geometry.h) with the landmark at the centre of
// each, and which of them are held out for calibration.
//
// File layout (little-endian):
//   8 bytes   "LMCROPS1"
//   4 x u32   count, kCropX, kCropY, kCropZ
//   count     held-out flags, one byte each (0 trained on, 1 held out)
//   count x kCropBytes voxels, crop after crop, x fastest, then y, then z
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/training_geometry.h"

struct CropSet {
    int32_t count = 0;
    // count * kCropBytes voxels. Shared, so that the trees of one model grow
    // from one copy.
    std::shared_ptr<uint8_t[]> voxels;
    // heldOut[i] != 0: crop i is never sampled.
    std::vector<char> heldOut;

    uint8_t* crop(int32_t i) { return voxels.get() + kCropBytes * i; }
};

// Room for count crops (voxels not cleared), held out by isHeldOutSlot.
// Returns "" or why not (count outside 1..kMaximumTrainingScans, out of memory).
std::string allocateCropSet(CropSet& crops, int32_t count);

// Size in bytes of the file of count crops.
int64_t cropSetFileBytes(int32_t count);

// Writes the file whole or not at all. Returns "" or one line naming the file.
std::string writeCropSetFile(const std::string& path, const CropSet& crops);

// Reads the file. Returns "" or one line naming the file and the fault (not a
// training set, other crop size, count out of range, flags not 0 or 1, size
// not that of its count); crops is then empty.
std::string readCropSetFile(const std::string& path, CropSet& crops);
