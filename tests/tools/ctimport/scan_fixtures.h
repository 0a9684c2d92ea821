#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan_import.h"

// Small scans written with the same libraries the import reads them with.

// A fresh empty directory for one test.
std::string makeScratchDir();

struct NiftiFixture {
    int dims[7] = {1, 1, 1, 1, 1, 1, 1};  // nx, ny, nz, nt, ...
    int ndim = 3;
    int datatype = 4;            // DT_INT16
    std::vector<double> values;  // stored values, i fastest; converted to `datatype`
    float sclSlope = 0.0f;
    float sclInter = 0.0f;
    // Voxel-to-RAS matrix (rows x, y, z; columns i, j, k, offset).
    std::array<std::array<float, 4>, 3> matrix{{{{1, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 1, 0}}}};
    bool useSform = true;  // else the matrix goes into the qform
    bool noOrientation = false;
};

// Writes `fixture` to `path` (.nii or .nii.gz).
void writeNifti(const std::string& path, const NiftiFixture& fixture);

// Writes only the header of a .nii file of int16 voxels with the given dimensions.
void writeNiftiHeaderOnly(const std::string& path, int nx, int ny, int nz);

struct DicomSliceFixture {
    unsigned columns = 3;
    unsigned rows = 2;
    std::vector<int16_t> stored;  // row-major, columns fastest
    double position[3] = {0, 0, 0};
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    double spacing[2] = {0.5, 0.75};  // along a row (between columns), down a column
    double slope = 1.0;
    double intercept = 0.0;
    std::string seriesUid = "1.2.826.0.1.3680043.2.1125.1";
};

// Writes one CT slice.
void writeDicomSlice(const std::string& path, const DicomSliceFixture& slice);

// What the program wrote: dims from the size file and the int16 voxels.
struct RawVolume {
    int32_t dims[3] = {0, 0, 0};
    std::vector<int16_t> voxels;
};
RawVolume readRawVolume(const std::string& sizePath, const std::string& voxelPath);

// Whether one of the import's warnings contains `text`.
bool hasWarning(const ScanImport& scan, const std::string& text);

// Checks the imported volume's sizes and that voxel (x, y, z) holds expected(x, y, z).
void expectVolume(const LpsVolume& v, const int (&dims)[3],
                  const std::function<int(int, int, int)>& expected);
