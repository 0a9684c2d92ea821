// A scan checked without reading its voxels: opened, its header read and checked as readScan
// checks it (format, dimensions, voxel type, spacing, length against the header), and the
// geometry the header promises sound. For lists that must be refused before any work starts.
#pragma once

#include <string>

// "" when the scan at path (a file or a DICOM directory) passes; else one line naming the path
// and the fault. Throws nothing.
std::string checkScanHeader(const std::string& pathOrDicomDir);
