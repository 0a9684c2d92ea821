/*
 * Scores a sample set by summing each sample's squared distance from the mean of the set's DIR
 * vectors. It works in two passes over the same samples: the first pass forms the sums that give
 * the mean, and the second adds the squared deviations, each accumulated in sample order.
 */
#include "trainer/direction_variance.h"

double directionVariance(const TrainingVolumes& volumes, const int16_t* image, const int16_t* x,
                         const int16_t* y, const int16_t* z, int32_t n) {
    // Every image carries the same field, so the image index selects nothing.
    static_cast<void>(image);
    if (n <= 0) return 0.0;  // the means below would be 0/0 and are never used
    double sumX = 0.0;
    double sumY = 0.0;
    double sumZ = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t index = volumes.directionIndex(x[k], y[k], z[k]);
        sumX += volumes.DIR.x[index];
        sumY += volumes.DIR.y[index];
        sumZ += volumes.DIR.z[index];
    }
    // Each mean is its sum divided by n as a double; with n = 1 the single vector is its own mean,
    // so the total is 0.
    const double meanX = sumX / static_cast<double>(n);
    const double meanY = sumY / static_cast<double>(n);
    const double meanZ = sumZ / static_cast<double>(n);
    double total = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t index = volumes.directionIndex(x[k], y[k], z[k]);
        const double dx = volumes.DIR.x[index] - meanX;
        const double dy = volumes.DIR.y[index] - meanY;
        const double dz = volumes.DIR.z[index] - meanZ;
        // The grouping (dx² + dy²) + dz² affects the result's bits; the lane kernels of the fast
        // scoring repeat it in the same order.
        total += (dx * dx + dy * dy) + dz * dz;
    }
    return total;
}
