#pragma once

#include <string>
#include <vector>

#include "imported_scan.h"

// Reads one series of single-frame DICOM images into a scan in Hounsfield units (Rescale
// Slope/Intercept of each slice applied). `inputs` is either one directory, whose regular files
// are read (files that are not DICOM images are skipped with a warning), or a list of files that
// must all be DICOM images. The headers are checked first, so that a series that cannot form one
// volume is refused with the reason; the voxels and geometry are then read by the imaging
// library, which orders the slices by position.
// Throws ImportError with a one-line message on any problem.
ImportedScan readDicomSeries(const std::vector<std::string>& inputs);

// The file the DICOM library is reading, empty between files. GDCM stops the process with an
// assertion on some malformed files; a handler of SIGABRT can then name the file.
extern char dicomFileBeingRead[4096];
