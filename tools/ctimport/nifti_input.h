#pragma once

#include <string>

#include "imported_scan.h"

// True for the names nifticlib reads: .nii, .hdr, .img, each optionally followed by .gz.
bool hasNiftiName(const std::string& path);

// Reads a NIfTI-1 volume, applies scl_slope/scl_inter when set and takes its geometry from the
// sform (or else the qform). Of 4-D data the first volume is read, with a warning.
// Throws ImportError with a one-line message on any problem.
ImportedScan readNifti(const std::string& path);
