// Reading a CT scan from a NIfTI (.nii, .nii.gz), NRRD or MetaImage file, or from a directory
// holding one DICOM series, into int16 HU with its geometry in LPS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/scan.h"

class SliceProgress;

// What a scan's header promises, before its voxels are read.
struct ScanExtent {
    int64_t size[3] = {0, 0, 0};  // voxels along i, j, k
    int32_t storedBytes = 2;      // bytes per stored value
    bool int16 = true;            // stored as int16: read straight into the scan
    bool streamed = false;        // values of another type converted slab by slab
    bool readerCopy = false;      // the reader holds all stored values beside the scan (NIfTI)
    bool direct = false;          // converted from the stored values straight into the scan
    int32_t heldBytes = 0;        // with direct: bytes per voxel held beside the scan meanwhile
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
// three dimensions (4-D with more than one volume), pixels that are not scalars, a singular
// direction matrix, a directory without DICOM files, a directory with several series or with
// slices that do not form one volume, a path that is neither a regular file nor a directory.
// Files are checked against their headers before anything is allocated for the voxels: an
// uncompressed NIfTI, NRRD or MetaImage file (or its data file) shorter than its voxels; a
// compressed one whose stream (every gzip member) does not inflate to at least those bytes, is
// cut short, or fails its CRC-32 or length check (the message says how many bytes are missing);
// a DICOM file with an element running past its end, pixel data smaller than rows x columns x
// frames x bits allocated, more than 4096 rows or columns or 10000 frames, or files of one
// series that differ in size. No exception escapes; nothing is printed.
//
// admit, when given, is asked once the header is checked and before anything is allocated for
// the voxels; a non-empty answer refuses the scan with that reason. checkOnly runs every check
// (also the file against its header and the geometry the header promises) and reads no voxels
// into a scan: success then has no image.
//
// progress, when given, hears of the slices as they become final, for a compressed NIfTI file
// whose values are converted here (other scans start nothing: their slices come all at once
// with the result); it is ended however the read ends. A successful read's scan then lies in the
// very memory the progress's view showed.
ScanResult readScan(const std::string& pathOrDicomDir, const ScanAdmission& admit = nullptr,
                    bool checkOnly = false, SliceProgress* progress = nullptr);

// readScan with every file read by ITK's readers alone (NIfTI voxels through the NIfTI library
// and ITK's scaling, NRRD and MetaImage data through ITK's): the plain twin of readScan's own
// reading of those files, which tests compare it with.
ScanResult readScanThroughLibrary(const std::string& path);
