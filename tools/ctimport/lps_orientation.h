#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanner_volume.h"

// For each output axis (x toward the patient's left, y toward posterior, z toward the head):
// which file axis supplies it and whether it runs backwards.
struct LpsAxisMap {
    int source[3] = {0, 1, 2};
    bool flip[3] = {false, false, false};
    double obliqueDegrees =
        0.0;  // largest angle between a file axis and the patient axis it maps to
};

// A volume in the raw format's order: x fastest, axes toward left, posterior, superior.
struct LpsVolume {
    int dims[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    std::vector<int16_t> hu;
};

// Picks the assignment of file axes to patient axes that follows the direction vectors most
// closely (each file axis to its nearest patient axis, as a permutation even for oblique data).
LpsAxisMap chooseLpsAxes(const double axes[3][3]);

// Permutes and flips the voxels so that the result runs toward left, posterior, superior.
LpsVolume reorientToLps(const ScannerVolume& volume, const LpsAxisMap& map);

// "R A S": the patient direction that file axes i, j, k point to (nearest axis).
std::string describeFileAxes(const LpsAxisMap& map);
