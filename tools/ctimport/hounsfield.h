#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// How many values had to be changed on the way to 16-bit Hounsfield units.
struct HuCounts {
    int64_t clamped = 0;     // outside -32768..32767 after rounding
    int64_t notANumber = 0;  // NaN, written as air
};

// Air, written for voxels that carry no number.
constexpr int16_t kAirHu = -1024;

// Rounds a scaled scanner value to the nearest integer (halves away from zero) and clamps it
// to the int16 range; NaN becomes air. Every change is counted.
inline int16_t toHounsfield(double value, HuCounts& counts) {
    if (std::isnan(value)) {
        ++counts.notANumber;
        return kAirHu;
    }
    const double r = std::round(value);
    if (r < -32768.0) {
        ++counts.clamped;
        return -32768;
    }
    if (r > 32767.0) {
        ++counts.clamped;
        return 32767;
    }
    return static_cast<int16_t>(r);
}

// The number of voxels of a dimX x dimY x dimZ volume as the raw format stores it (a signed
// 32-bit count); throws ImportError naming `what` when a dimension is not positive or the
// product does not fit.
int32_t checkedVoxelCount(int64_t dimX, int64_t dimY, int64_t dimZ, const std::string& what);
