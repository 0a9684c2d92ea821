/*
 * Derives one scan geometry from a patient's anatomy and uses it for the voxels, the carina and
 * the other landmarks alike, so points match the voxels they came from; an index becomes LPS as
 * origin plus index times spacing.
 */
#include "patient_scan.h"

#include <utility>

namespace phantom {

ScanGeometry patientGeometry(const Anatomy& a) {
    ScanGeometry g;
    const int32_t size[3] = {a.dimX, a.dimY, a.dimZ};
    const double spacing[3] = {a.px, a.px, a.pz};
    for (int i = 0; i < 3; ++i) {
        g.size[i] = size[i];
        g.spacing[i] = spacing[i];
        // With 512 voxels of 0.7 mm, origin is -255.5 * 0.7 = -178.85 mm, which puts index 255.5,
        // the volume's centre, at 0; a carina at index 256 lands at 0.35 mm.
        g.origin[i] = -((size[i] - 1) / 2.0) * spacing[i];
    }
    return g;
}

ScanResult patientScan(const Anatomy& a, std::vector<int16_t> voxels) {
    return makeScan(std::move(voxels), patientGeometry(a));
}

Point carinaLps(const Anatomy& a) {
    const ScanGeometry g = patientGeometry(a);
    return {g.origin[0] + a.landmark[0] * g.spacing[0], g.origin[1] + a.landmark[1] * g.spacing[1],
            g.origin[2] + a.landmark[2] * g.spacing[2]};
}

std::vector<LabelledPoint> patientLandmarks(const Anatomy& a) {
    const ScanGeometry g = patientGeometry(a);
    auto lps = [&](Vec3 patient) {
        const Vec3 v = patientToVoxel(a, patient);
        return Point{g.origin[0] + v.x * g.spacing[0], g.origin[1] + v.y * g.spacing[1],
                     g.origin[2] + v.z * g.spacing[2]};
    };
    return {{"carina", carinaLps(a)},
            {"aortic_arch", lps(a.aorticArchTop)},
            {"t5_vertebra", lps(vertebraAtCarina(a))}};
}

}  // namespace phantom
