// The split test that a trainer split file and a detector split record both
// hold: offsets of two probe voxels from the tested position and the threshold
// that their feature is compared against (below it: left child).
#pragma once

#include <cstdint>

struct ProbePair {
    int32_t x1 = 0, y1 = 0, z1 = 0;
    int32_t x2 = 0, y2 = 0, z2 = 0;
    float threshold = 0.0f;
};

// Probe offsets beyond this magnitude cannot come from the trainer and could
// overflow the detector's position arithmetic.
constexpr int32_t kMaxProbeOffset = 65536;
