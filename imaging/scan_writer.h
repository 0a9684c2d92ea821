// Writing a scan as NIfTI-1, keeping its geometry.
#pragma once

#include <string>

#include "imaging/scan.h"

// Writes `scan` to `path` (ending ".nii" or ".nii.gz") as int16 NIfTI-1 with its spacing, origin
// and direction (stored as RAS in the qform and sform, as NIfTI defines them). The file is
// written under a temporary name in the same directory with the same extension, flushed to
// disk and renamed into place, so an existing file of that name is replaced whole or not at all.
// Returns "" on success, else one line naming the file and the fault.
std::string writeScan(const Scan& scan, const std::string& path);
