// The training set's fixed geometry: 40 crops of 160 x 160 x 80 voxels with the
// landmark at voxel (80, 80, 40), and the crops the trainer never samples.
#pragma once

#include <cstdint>

constexpr int32_t kCropX = 160;
constexpr int32_t kCropY = 160;
constexpr int32_t kCropZ = 80;
constexpr int32_t kTrainingImages = 40;
constexpr int64_t kCropBytes = int64_t{kCropX} * kCropY * kCropZ;
constexpr int64_t kTrainingSetBytes = kCropBytes * kTrainingImages;

// Extent of the root sampling box around the crop centre.
constexpr int32_t kBoxX = 100;
constexpr int32_t kBoxY = 100;
constexpr int32_t kBoxZ = 50;

// Slots of the training set that the trainer never samples from: a held-out
// set that comes with every tree.
constexpr int32_t kLeftOutSlots[10] = {2, 7, 8, 13, 16, 24, 28, 32, 38, 39};

constexpr bool isLeftOutSlot(int32_t slot) {
    for (int32_t s : kLeftOutSlots)
        if (s == slot) return true;
    return false;
}
