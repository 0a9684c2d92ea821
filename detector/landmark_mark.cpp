// Stamping the landmark disc into the labels.
#include "detector/volume.h"
#include "detector/walker_search.h"

namespace {
constexpr int kDiscRadius = 4;
}

void Volume::markLandmark(const LandmarkPos& pos) {
    if (pos.z < 0 || pos.z >= dimZ) return;
    for (int i = -kDiscRadius; i <= kDiscRadius; ++i) {
        for (int j = -kDiscRadius; j <= kDiscRadius; ++j) {
            if (i * i + j * j > kDiscRadius * kDiscRadius) continue;
            int64_t x = static_cast<int64_t>(pos.x) + i;
            int64_t y = static_cast<int64_t>(pos.y) + j;
            if (x < 0 || x >= dimX || y < 0 || y >= dimY) continue;
            labels[static_cast<size_t>((static_cast<int64_t>(pos.z) * dimY + y) * dimX + x)] =
                kLandmarkLabel;
        }
    }
}
