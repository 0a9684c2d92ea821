// The landmark disc as the viewer and the slice images show it: the pixels at
// offsets (i, j) with i*i + j*j <= 16 around the landmark, in pure red.
#pragma once

#include <cstdint>

constexpr int kDiscRadius = 4;
// Blue, green, red.
constexpr uint8_t kDiscBgr[3] = {0, 0, 255};

// Calls paint(x, y) for every disc pixel around (cx, cy) that lies within a
// width x height slice.
template <typename Paint>
void forEachDiscPixel(int32_t cx, int32_t cy, int32_t width, int32_t height, Paint paint) {
    for (int i = -kDiscRadius; i <= kDiscRadius; ++i) {
        for (int j = -kDiscRadius; j <= kDiscRadius; ++j) {
            if (i * i + j * j > kDiscRadius * kDiscRadius) continue;
            const int64_t x = static_cast<int64_t>(cx) + i;
            const int64_t y = static_cast<int64_t>(cy) + j;
            if (x < 0 || x >= width || y < 0 || y >= height) continue;
            paint(static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
}
