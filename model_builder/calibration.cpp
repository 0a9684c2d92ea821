/*
 * Turns held-out offsets (found minus annotated, per axis) into a mean, a sample standard
 * deviation and a standard error for each axis. It then decides, axis by axis, whether to correct,
 * and measures Euclidean errors before and after correction. The after-errors correct each scan by
 * the mean of the other scans.
 */
#include "model_builder/calibration.h"

#include <algorithm>
#include <cmath>

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Odd counts take the middle value, and even counts average the two middle ones: {4,1,3,2}
    // sorts to {1,2,3,4} and gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double norm(const Offset& d) {
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

namespace {

double meanOf(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v)
        s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

}  // namespace

CalibrationStats computeCalibration(const std::vector<Offset>& offsets) {
    CalibrationStats c;
    c.n = static_cast<int>(offsets.size());
    // With no offsets every figure stays zero and no axis is applied.
    if (c.n == 0) {
        c.note = "no held-out scans to measure on";
        return c;
    }
    for (int a = 0; a < 3; ++a) {
        double sum = 0.0;
        for (const Offset& d : offsets)
            sum += d[a];
        c.mean[a] = sum / c.n;
        double sq = 0.0;
        for (const Offset& d : offsets)
            sq += (d[a] - c.mean[a]) * (d[a] - c.mean[a]);
        // With one scan the deviation and error are 0, not a division by zero. Example: mean 1.0
        // mm and sd 0.5 mm over 5 scans give se 0.5/sqrt(5) ≈ 0.22; since 1.0 > 0.45, the axis
        // gets the correction -1.0.
        c.sd[a] = c.n > 1 ? std::sqrt(sq / (c.n - 1)) : 0.0;
        c.standardError[a] = c.n > 1 ? c.sd[a] / std::sqrt(static_cast<double>(c.n)) : 0.0;
        c.applied[a] =
            c.n >= kMinCalibrationScans && std::fabs(c.mean[a]) > 2.0 * c.standardError[a];
        c.correction[a] = c.applied[a] ? -c.mean[a] : 0.0;
    }
    if (c.n < kMinCalibrationScans)
        c.note = "fewer than " + std::to_string(kMinCalibrationScans) +
                 " held-out scans: measured, not applied";
    else if (!c.applied[0] && !c.applied[1] && !c.applied[2])
        c.note = "no axis's offset exceeds twice its standard error: measured, not applied";

    std::vector<double> before, after;
    double spread = 0.0;
    for (int i = 0; i < c.n; ++i) {
        const Offset& d = offsets[static_cast<size_t>(i)];
        before.push_back(norm(d));
        Offset r{}, loo{};
        for (int a = 0; a < 3; ++a) {
            r[a] = d[a] - c.mean[a];
            // The others' mean: (n m - d) / (n - 1).
            const double othersMean = c.n > 1 ? (c.n * c.mean[a] - d[a]) / (c.n - 1) : 0.0;
            // Example: n 5, mean 1.0 and d 2.0 give an others' mean of (5 - 2) / 4 = 0.75, so the
            // corrected error is 1.25. Axes that are not applied keep their raw offset.
            loo[a] = c.applied[a] ? d[a] - othersMean : d[a];
        }
        // The spread uses the full mean on all three axes, whether or not an axis is applied.
        spread += r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        after.push_back(norm(loo));
    }
    c.residualSpreadMm = std::sqrt(spread / c.n);
    c.meanErrorBeforeMm = meanOf(before);
    c.medianErrorBeforeMm = median(before);
    c.meanErrorAfterMm = meanOf(after);
    c.medianErrorAfterMm = median(after);
    return c;
}
