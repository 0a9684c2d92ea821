// A physical point and a continuous voxel index, and the change between the two patient
// coordinate systems scans use.
#pragma once

// A point in mm. Which system (LPS or RAS) is named by whoever holds it; scans and the model
// grid use LPS: x toward the patient's left, y toward the back, z toward the head.
struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// A position in voxel units, (0, 0, 0) at the centre of the first voxel; i runs along the
// fastest-varying axis.
struct ContinuousIndex {
    double i = 0.0;
    double j = 0.0;
    double k = 0.0;
};

// RAS = (-x, -y, z) of LPS and back: the first two axes change sign, z stays.
inline Point lpsToRas(Point lps) {
    return {-lps.x, -lps.y, lps.z};
}
inline Point rasToLps(Point ras) {
    return {-ras.x, -ras.y, ras.z};
}
