// Changing the voxel grid a scan is stored on, with the landmark it holds.
#pragma once

#include <string>

#include "geometry_spec.h"
#include "imaging/point.h"
#include "imaging/scan.h"

namespace phantom {

// Applies one step to the scan and the landmark (LPS mm). Flips, permutations and crops copy
// voxels and adjust origin and direction, so every kept voxel keeps its value and its physical
// centre (to rounding of the origin). Resampling (slices, spacing, oblique) keeps the physical
// content: the first voxel centre stays where it was and the grid covers the old extent along
// each resampled axis (floor(old extent / new spacing) + 1 voxels); an oblique grid keeps size
// and spacing and turns about the scan's centre, so its corners may reach beyond the old scan
// and hold air. An origin shift moves the patient: the landmark moves with it. Refused, one
// line: a crop beyond the scan's slices, a result above 600,000,000 voxels, a failed resampling.
std::string reformat(Scan& scan, Point& landmark, const GeometryStep& step);

// All steps in order; stops at the first refusal.
std::string reformat(Scan& scan, Point& landmark, const std::vector<GeometryStep>& steps);

}  // namespace phantom
