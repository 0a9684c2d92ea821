// Scans for the imaging tests: one synthetic patient under several geometries, and NIfTI
// headers written byte by byte for the inputs ITK's writer will not produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/scan.h"

// The synthetic patient's HU at an LPS point: linear, so trilinear interpolation reproduces it
// up to the rounding of the stored values, with a different slope per axis so that a flipped or
// swapped axis shows.
double patientHu(Point lps);

// The patient sampled on `geometry` (rounded to int16).
Scan makePatient(const ScanGeometry& geometry);

// A geometry with the given size and spacing, origin and direction columns (i, j, k axes in LPS).
ScanGeometry makeGeometry(int32_t nx, int32_t ny, int32_t nz, double sx, double sy, double sz,
                          Point origin, Point axisI, Point axisJ, Point axisK);

struct GeometryCase {
    const char* name;
    ScanGeometry geometry;
};

// One patient region under the geometries scans come in: axial, flipped axes, permuted axes
// (sagittal), coarse anisotropic slices, oblique; all with non-zero origins.
std::vector<GeometryCase> geometryCases();

struct RawNifti {
    int16_t dims[8] = {3, 4, 3, 2, 1, 1, 1, 1};
    float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int16_t datatype = 4;  // int16
    int16_t bitpix = 16;
    float sclSlope = 0.0f, sclInter = 0.0f;
    int16_t qformCode = 0, sformCode = 1;
    float srow[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::string data;       // the voxel bytes as stored
    size_t truncateTo = 0;  // cut the file to this many bytes when non-zero
};

// Writes `nifti` as a single .nii file.
void writeRawNifti(const std::string& path, const RawNifti& nifti);
