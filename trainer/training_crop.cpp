#include "trainer/training_crop.h"

#include <algorithm>
#include <cstring>
#include <iterator>

void cropAroundLandmark(const uint8_t* volume, int32_t dimX, int32_t dimY, int32_t dimZ, int32_t lx,
                        int32_t ly, int32_t lz, uint8_t* image) {
    std::memset(image, 0, static_cast<size_t>(kCropBytes));
    // Origin of the block in volume coordinates, in 64 bits so no landmark overflows.
    const int64_t ox = int64_t(lx) - kCropX / 2;
    const int64_t oy = int64_t(ly) - kCropY / 2;
    const int64_t oz = int64_t(lz) - kCropZ / 2;
    // The x range of each row that lies inside the volume.
    const int64_t x0 = std::max<int64_t>(0, -ox);
    const int64_t x1 = std::min<int64_t>(kCropX, int64_t(dimX) - ox);
    if (x0 >= x1) return;
    for (int z = 0; z < kCropZ; ++z) {
        const int64_t vz = oz + z;
        if (vz < 0 || vz >= dimZ) continue;
        for (int y = 0; y < kCropY; ++y) {
            const int64_t vy = oy + y;
            if (vy < 0 || vy >= dimY) continue;
            const uint8_t* src = volume + (vz * dimY + vy) * dimX + ox + x0;
            uint8_t* dst = image + (int64_t(z) * kCropY + y) * kCropX + x0;
            std::memcpy(dst, src, static_cast<size_t>(x1 - x0));
        }
    }
}
