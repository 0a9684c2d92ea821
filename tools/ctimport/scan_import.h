#pragma once

#include <string>
#include <vector>

#include "lps_orientation.h"

// A scan read from NIfTI or DICOM and put into the raw format's order, with what to tell the user.
struct ScanImport {
    LpsVolume volume;
    std::vector<std::string> report;    // what was read, one line each
    std::vector<std::string> warnings;  // what the user should know about the result
};

// Reads `inputs`: one NIfTI-1 file (.nii, .nii.gz, .hdr/.img), one directory holding a DICOM
// series, or a list of DICOM files. Throws ImportError with a one-line message on any problem.
ScanImport importScan(const std::vector<std::string>& inputs);
