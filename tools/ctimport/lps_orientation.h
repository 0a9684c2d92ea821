#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/scan.h"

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
    double origin[3] = {0.0, 0.0, 0.0};  // LPS mm of the centre of voxel (0, 0, 0)
    std::vector<int16_t> hu;
};

// Picks the assignment of file axes to patient axes that follows the direction matrix (column c:
// the LPS vector of file axis c) most closely: each file axis to its nearest patient axis, as a
// permutation even for oblique data.
LpsAxisMap chooseLpsAxes(const double direction[3][3]);

// Permutes and flips the scan's voxels so that the result runs toward left, posterior, superior;
// no value is resampled. The origin is the LPS point of the scan voxel that lands at (0, 0, 0).
LpsVolume reorientToLps(const Scan& scan, const LpsAxisMap& map);

// "R A S": the patient direction that file axes i, j, k point to (nearest axis).
std::string describeFileAxes(const LpsAxisMap& map);
