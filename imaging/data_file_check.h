// NRRD and MetaImage headers checked against the voxel data actually present, before the
// library allocates and reads it: the data file (attached or detached) must hold the bytes the
// header's sizes and type need, and compressed data must inflate to them.
#pragma once

#include <cstddef>
#include <string>

#include "imaging/scan_buffer.h"

// The voxels checkNrrdData converted to HU (x fastest), when it was given somewhere to put them.
struct NrrdVoxels {
    ScanBuffer hu;
    size_t count = 0;
};

// Each returns "" when the data is all there (or cannot be checked here: several data files,
// text or bzip2 encodings), else why not (one phrase, no file name). With `voxels`, gzip data
// that nrrdDirectRead takes becomes the scan's HU as it is checked.
std::string checkNrrdData(const std::string& path, NrrdVoxels* voxels = nullptr);
std::string checkMetaImageData(const std::string& path);

// An NRRD file whose gzip data checkNrrdData converts to HU itself, as ITK's reader would make
// them: 3-D data of the usual scalar types (uint8 to int32, float, double) with its byte order
// given, a byte skip that is not negative, one data file or none. Geometry still comes from ITK.
struct NrrdDirectRead {
    bool direct = false;
    int storedBytes = 0;  // bytes per stored value
    int heldBytes = 0;    // bytes per voxel held beyond the scan's own while converting
};
NrrdDirectRead nrrdDirectRead(const std::string& path);
