// Readers for the trainer's node files. Every file is treated as possibly
// damaged: each reader checks every field and reports the first fault.
//   split file  "<node>.parameter": x1 y1 z1 x2 y2 z2 threshold
//   sample file "<node>.info":      count variance, then count records "image x y z"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace treepack {

// Image volumes of the training set and their size.
constexpr int kTrainingImages = 40;
constexpr int kCropX = 160;
constexpr int kCropY = 160;
constexpr int kCropZ = 80;

// Probe offsets beyond this magnitude cannot come from the trainer and could
// overflow the detector's position arithmetic.
constexpr int32_t kMaxProbeOffset = 65536;

struct ProbePair {
    int32_t x1 = 0, y1 = 0, z1 = 0;
    int32_t x2 = 0, y2 = 0, z2 = 0;
    float threshold = 0.0f;
};

struct NodeSample {
    int16_t image = 0, x = 0, y = 0, z = 0;
};

// Fill the output and return true, or return false with a message (without the
// node's name; the caller adds it).
bool readSplitFile(const std::string& path, ProbePair& probe, std::string& error);
bool readSampleFile(const std::string& path, std::vector<NodeSample>& samples, std::string& error);

}  // namespace treepack
