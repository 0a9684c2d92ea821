#pragma once

#include <string>
#include <vector>

#include "hounsfield.h"
#include "imaging/scan.h"

// A scan as read from its file, voxels in file order with the file's geometry in LPS, and what
// the reader has to tell about it.
struct ImportedScan {
    Scan scan;
    std::string source;  // what was read, e.g. "NIfTI-1, float32"
    HuCounts counts;
    std::vector<std::string> warnings;
};
