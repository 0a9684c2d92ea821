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

// Training sets of any size hold out slots by the same pattern, repeated in
// blocks of 40: slot s is held out when s % 40 is one of kLeftOutSlots. A
// quarter of every whole block, and of a partial block of r slots the pattern's
// slots below r (3 of 12, 5 of 20, 6 of 25, ...); 40 slots give exactly
// kLeftOutSlots.
constexpr bool isHeldOutSlot(int32_t slot) {
    return slot >= 0 && isLeftOutSlot(slot % kTrainingImages);
}

// The fewest annotated scans a model is trained from: 9 trained on, 3 held out.
constexpr int32_t kMinimumTrainingScans = 12;

// Image indices of the trainer's samples are 16-bit and its sample counts
// 32-bit (about 76,000 root samples per scan).
constexpr int32_t kMaximumTrainingScans = 20000;
