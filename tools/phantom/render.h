// Turns an Anatomy into Hounsfield units: the base anatomy voxel by voxel,
// then the tubes in order, then calibration offset and noise.
#pragma once

#include <cstdint>
#include <vector>

#include "anatomy.h"

namespace phantom {

// Renders slices [zFrom, zTo) of the volume; the result holds only those
// slices (dimX * dimY * (zTo - zFrom) values, x fastest, then y, then z).
// Every voxel's value is the same whichever window it is rendered in.
std::vector<int16_t> renderSlices(const Anatomy& a, int zFrom, int zTo);

inline std::vector<int16_t> renderVolume(const Anatomy& a) {
    return renderSlices(a, 0, a.dimZ);
}

constexpr int kMinHu = -1024;
constexpr int kMaxHu = 3071;

}  // namespace phantom
