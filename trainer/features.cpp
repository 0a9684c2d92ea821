/*
 * Computes the probe-pair feature of each sample in Q, and tests whether a pair's probes stay
 * inside the images. Each offset is scaled by the spacing of the sample's image, added to the
 * sample position and truncated to a voxel. The feature is the difference of the two probed voxels
 * divided by the sample's own voxel. probesInsideImages lets a caller check a pair before
 * evaluateFeatures, which reads voxels without bounds checks.
 */
#include "trainer/features.h"

#include <cmath>

void evaluateFeatures(TrainingSet& ts, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t z1,
                      int32_t z2) {
    // Writes into the set's own F buffer.
    evaluateFeatures(ts, x1, x2, y1, y2, z1, z2, ts.F.get());
}

void evaluateFeatures(const TrainingSet& ts, int32_t x1, int32_t x2, int32_t y1, int32_t y2,
                      int32_t z1, int32_t z2, double* F) {
    if (ts.nQ < 1) return;
    // Image i starts at i times the common volume size, while rows and slices inside it use that
    // image's own width and height.
    const int64_t imageVoxels = int64_t{ts.sizeX} * ts.sizeY * ts.sizeZ;
    for (int32_t k = 0; k < ts.nQ; ++k) {
        const int32_t i = ts.Q.image[k];
        const int32_t x = ts.Q.x[k];
        const int32_t y = ts.Q.y[k];
        const int32_t z = ts.Q.z[k];
        const double sx = ts.SpacingScale.x[i];
        const double sy = ts.SpacingScale.y[i];
        const double sz = ts.SpacingScale.z[i];
        // The cast truncates toward zero: offset -3 with scale 0.5 at x = 10 gives 8.5, so the
        // probe lands at x = 8.
        const int32_t px = static_cast<int32_t>(x1 * sx + x);
        const int32_t py = static_cast<int32_t>(y1 * sy + y);
        const int32_t pz = static_cast<int32_t>(z1 * sz + z);
        const int32_t qx = static_cast<int32_t>(x2 * sx + x);
        const int32_t qy = static_cast<int32_t>(y2 * sy + y);
        const int32_t qz = static_cast<int32_t>(z2 * sz + z);
        const int64_t w = ts.imageSizeX[i];
        const int64_t wh = w * ts.imageSizeY[i];
        const int64_t base = i * imageVoxels;
        const int32_t a = ts.voxels[px + w * py + wh * pz + base];
        const int32_t b = ts.voxels[qx + w * qy + wh * qz + base];
        float c = static_cast<float>(ts.voxels[x + w * y + wh * z + base]);
        // A zero centre voxel becomes 0.1 so the quotient stays finite: a - b = 20 then gives
        // about 200.
        if (c == 0.0f) c = 0.1f;
        // The division is done in float and only then widened to double, so F holds
        // float-precision values.
        F[k] = static_cast<double>(static_cast<float>(a - b) / c);
    }
}

namespace {

// Whether offset * scale + origin, truncated, lies in 0..size-1; tested in
// double so that no out-of-range value is ever converted to int.
bool probeInside(int32_t offset, double scale, int32_t origin, int32_t size) {
    const double position = offset * scale + origin;
    // Only positions in (-1, size) can truncate into 0..size-1, and the negated comparison also
    // rejects NaN; -0.5 passes here and truncates to 0.
    if (!(position > -1.0 && position < static_cast<double>(size))) return false;
    const int32_t truncated = static_cast<int32_t>(position);
    return truncated >= 0 && truncated < size;
}

}  // namespace

bool probesInsideImages(const TrainingSet& ts, const ProbePair& pair) {
    // Returns false at the first sample with a probe outside its image; when nQ = 0, every pair
    // passes.
    for (int32_t k = 0; k < ts.nQ; ++k) {
        const int32_t i = ts.Q.image[k];
        const double sx = ts.SpacingScale.x[i];
        const double sy = ts.SpacingScale.y[i];
        const double sz = ts.SpacingScale.z[i];
        const int32_t w = ts.imageSizeX[i];
        const int32_t h = ts.imageSizeY[i];
        const int32_t d = ts.imageSizeZ[i];
        if (!probeInside(pair.x1, sx, ts.Q.x[k], w) || !probeInside(pair.y1, sy, ts.Q.y[k], h) ||
            !probeInside(pair.z1, sz, ts.Q.z[k], d) || !probeInside(pair.x2, sx, ts.Q.x[k], w) ||
            !probeInside(pair.y2, sy, ts.Q.y[k], h) || !probeInside(pair.z2, sz, ts.Q.z[k], d)) {
            return false;
        }
    }
    return true;
}
