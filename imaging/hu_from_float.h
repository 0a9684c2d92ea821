// The one rule by which a stored value read as float becomes a scan's int16 HU.
#pragma once

#include <cmath>
#include <cstdint>

// Nearest, halves away from zero, clamped to int16; NaN reads as air.
inline int16_t huFromFloat(float v) {
    if (std::isnan(v)) return -1000;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::round(static_cast<double>(v)));
}
