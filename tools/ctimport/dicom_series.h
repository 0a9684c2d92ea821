#pragma once

#include <string>
#include <vector>

#include "scanner_volume.h"

// Reads one series of single-frame DICOM images into a volume in Hounsfield units (Rescale
// Slope/Intercept of each slice applied). `inputs` is either one directory, whose regular files
// are read (files that are not DICOM images are skipped with a warning), or a list of files that
// must all be DICOM images. Slices are ordered by their position along the slice normal; the
// file axes are the image columns, the image rows and that normal.
// Throws ImportError with a one-line message on any problem.
ScannerVolume readDicomSeries(const std::vector<std::string>& inputs);

// The file the DICOM library is reading, empty between files. GDCM stops the process with an
// assertion on some malformed files; a handler of SIGABRT can then name the file.
extern char dicomFileBeingRead[4096];
