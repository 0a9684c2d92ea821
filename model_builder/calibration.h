// Calibration: the systematic offset between where the detector lands and
// where the annotations put the landmark, measured on patients the trees never
// saw, and whether it is worth correcting.
//
// From n offsets d_i = found_i - true_i (LPS mm, per axis a):
//   mean m_a = sum d_i,a / n,   sd s_a = sqrt(sum (d_i,a - m_a)^2 / (n - 1)),
//   standard error se_a = s_a / sqrt(n).
// The correction (-m_a) is applied on axis a only when n >= kMinCalibrationScans
// and |m_a| > 2 se_a: an offset within twice its standard error is as likely
// noise as bias, and correcting by noise makes every later answer worse.
// Errors after correction are measured leave-one-out (each patient corrected
// by the mean of the others), so they are not flattered by fitting the same
// patients they are measured on.
#pragma once

#include <array>
#include <string>
#include <vector>

using Offset = std::array<double, 3>;

// The Euclidean length of d.
double norm(const Offset& d);

constexpr int kMinCalibrationScans = 5;

struct CalibrationStats {
    int n = 0;
    Offset mean{};  // found - true, mm
    Offset sd{};    // per axis
    Offset standardError{};
    std::array<bool, 3> applied{};  // per axis: significant and enough scans
    Offset correction{};            // what locate adds: -mean on applied axes, else 0
    double residualSpreadMm = 0;    // RMS Euclidean distance of d_i from the mean
    // Euclidean errors in mm before and after (leave-one-out) correction.
    double meanErrorBeforeMm = 0, medianErrorBeforeMm = 0;
    double meanErrorAfterMm = 0, medianErrorAfterMm = 0;
    std::string note;  // why nothing is applied, when it is not
};

CalibrationStats computeCalibration(const std::vector<Offset>& offsets);

// Median of the values (0 for none).
double median(std::vector<double> values);
