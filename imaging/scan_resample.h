// Resampling a scan onto another voxel grid in the same physical space.
#pragma once

#include "imaging/scan.h"

// The scan sampled on `target` (any size, spacing, origin and direction): each target voxel
// takes the trilinear interpolation of the scan's HU at its LPS centre, rounded to the nearest
// integer with halves away from zero, and -1000 (air) where that point lies outside the scan's
// voxels (a continuous index outside [-0.5, size - 0.5) along any axis). The work runs on ITK's
// threads. Refused: a target geometry that checkGeometry refuses.
ScanResult resampleScan(const Scan& scan, const ScanGeometry& target);
