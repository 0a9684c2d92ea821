// A CT scan in physical space: int16 Hounsfield units on a voxel grid that carries its spacing,
// origin and direction, and the exact mappings between voxel indices and LPS points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <itkImage.h>

#include "imaging/point.h"

using ScanImage = itk::Image<int16_t, 3>;

// The voxels live in an ITK image (x fastest, then y, then z), so that reading and resampling
// share one buffer with no copies. Its geometry is in LPS mm:
//   spacing s (mm between voxel centres along i, j, k), origin o (the centre of voxel (0,0,0)),
//   direction D (3 x 3; column c is the unit LPS vector along index axis c).
struct Scan {
    ScanImage::Pointer image;
};

// The geometry of a scan as plain numbers. direction[r][c]: row r (L, P, S), column c (i, j, k).
struct ScanGeometry {
    int32_t size[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    double origin[3] = {0.0, 0.0, 0.0};
    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

ScanGeometry scanGeometry(const Scan& scan);

// Why this geometry cannot describe a scan ("" when it can): a size below 1 or above 2^31 - 1
// voxels in all, a spacing that is zero, negative or not finite, an origin or direction entry
// that is not finite, or a direction matrix whose determinant is below 1e-6 in magnitude.
std::string checkGeometry(const ScanGeometry& geometry);

struct ScanResult {
    Scan scan;
    std::string error;  // "" on success, else one line naming the fault
    bool ok() const { return error.empty(); }
};

// A scan holding `voxels` (x fastest, size[0] * size[1] * size[2] of them) with `geometry`.
ScanResult makeScan(std::vector<int16_t> voxels, const ScanGeometry& geometry);

// A scan over `voxels` owned by the caller (x fastest, size[0] * size[1] * size[2] of them),
// which must stay alive and unchanged while the scan or any copy of it lives: no copy is made,
// and nothing the scan is used for writes to them.
ScanResult borrowScan(const int16_t* voxels, const ScanGeometry& geometry);

// Voxel (i, j, k) of a scan; the index must lie inside it.
int16_t scanVoxel(const Scan& scan, int32_t i, int32_t j, int32_t k);

// The LPS point of a continuous index: p = o + D * diag(s) * (i, j, k), as ITK computes it.
Point scanIndexToPhysical(const Scan& scan, ContinuousIndex index);

// The continuous index of an LPS point: (i, j, k) = diag(1/s) * D^-1 * (p - o), as ITK computes
// it (and as its resampler does), so that the two mappings invert each other up to rounding.
ContinuousIndex physicalToScanIndex(const Scan& scan, Point lps);
