// Stamping the landmark disc into the labels.
#include "detector/landmark_disc.h"
#include "detector/volume.h"
#include "detector/walker_search.h"

void Volume::markLandmark(const LandmarkPos& pos) {
    // A landmark whose z lies outside the volume stamps nothing; forEachDiscPixel clips x and y
    // pixel by pixel.
    if (pos.z < 0 || pos.z >= dimZ) return;
    forEachDiscPixel(pos.x, pos.y, dimX, dimY, [&](int32_t x, int32_t y) {
        labels[static_cast<size_t>((static_cast<int64_t>(pos.z) * dimY + y) * dimX + x)] =
            kLandmarkLabel;
    });
}
