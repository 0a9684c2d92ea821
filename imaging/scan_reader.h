// Reading a CT scan from a NIfTI (.nii, .nii.gz), NRRD or MetaImage file, or from a directory
// holding one DICOM series, into int16 HU with its geometry in LPS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/scan.h"

// What a scan's header promises, before its voxels are read.
struct ScanExtent {
    int64_t size[3] = {0, 0, 0};  // voxels along i, j, k
    int32_t storedBytes = 2;      // bytes per stored value
    bool int16 = true;            // stored as int16: read straight into the scan
    bool streamed = false;        // values of another type converted slab by slab
    bool readerCopy = false;      // the reader holds all stored values beside the scan (NIfTI)
    ScanGeometry geometry;        // as the header gives it (a DICOM series: its first file's)
};

// "" to read the scan, else why it is refused.
using ScanAdmission = std::function<std::string(const ScanExtent&)>;

// Reads `pathOrDicomDir`. Values are the scanner's HU: NIfTI scl_slope/scl_inter and DICOM
// RescaleSlope/RescaleIntercept are applied; a file whose values are not already int16 is
// read as float, each value v becomes round-half-away-from-zero(v) clamped to [-32768, 32767],
// and a NaN becomes -1000 (air) (NIfTI's own reader already turns NaN into 0).
//
// A DICOM directory must hold exactly one series (files directly in it; subdirectories are not
// searched) whose slices share orientation and size and lie evenly spaced along one line; the
// slice axis is the line from the first slice to the last (so a tilted gantry gives a sheared,
// still exact, direction matrix).
//
// Refused, each with one line naming the path: a missing path, an unknown or unreadable format,
// a NIfTI file with neither qform nor sform, a DICOM series without ImagePositionPatient or
// ImageOrientationPatient, spacing that is zero, negative or not a number, data with more than
// three dimensions (4-D with more than one volume), an uncompressed NIfTI file shorter than
// its voxels, pixels that are not scalars, a singular
// direction matrix, a directory without DICOM files, a directory with several series or with
// slices that do not form one volume. No exception escapes; nothing is printed.
//
// admit, when given, is asked once the header is checked and before any voxel is read; a
// non-empty answer refuses the scan with that reason.
ScanResult readScan(const std::string& pathOrDicomDir, const ScanAdmission& admit = nullptr);
