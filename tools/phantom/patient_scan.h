// A rendered patient as a scan in physical space, and where its carina lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anatomy.h"
#include "imaging/markups.h"
#include "imaging/point.h"
#include "imaging/scan.h"

namespace phantom {

// The geometry of a patient's voxels: spacing (px, px, pz), direction the identity in LPS (the
// voxel axes already run toward the left, the back and the head), and the origin placing the
// centre of the volume at LPS (0, 0, 0): origin = -(size - 1) / 2 * spacing along each axis.
// A NIfTI file holds this geometry to float precision (about 1e-5 mm at the volume's edge).
ScanGeometry patientGeometry(const Anatomy& a);

// The rendered voxels of `a` with patientGeometry.
ScanResult patientScan(const Anatomy& a, std::vector<int16_t> voxels);

// The LPS point of the centre of the carina's voxel in a scan of patientGeometry(a).
Point carinaLps(const Anatomy& a);

// Every landmark a patient holds, with its LPS point in a scan of patientGeometry(a), the carina
// first: "carina", "aortic_arch" (the top of the aorta's centre line) and "t5_vertebra"
// (vertebraAtCarina). Exact: the anatomy is drawn around them, not measured afterwards.
std::vector<LabelledPoint> patientLandmarks(const Anatomy& a);

}  // namespace phantom
