// NRRD and MetaImage headers checked against the voxel data actually present, before the
// library allocates and reads it: the data file (attached or detached) must hold the bytes the
// header's sizes and type need, and compressed data must inflate to them.
#pragma once

#include <cstddef>
#include <string>

#include "imaging/scan_buffer.h"

// Voxels a check converted to HU (x fastest), when it was given somewhere to put them.
struct ConvertedVoxels {
    ScanBuffer hu;
    size_t count = 0;
};

// Each returns "" when the data is all there (or cannot be checked here: several data files,
// text or bzip2 encodings), else why not (one phrase, no file name). With `voxels`, compressed
// data that the matching ...DirectRead takes becomes the scan's HU as it is checked.
std::string checkNrrdData(const std::string& path, ConvertedVoxels* voxels = nullptr);
std::string checkMetaImageData(const std::string& path, ConvertedVoxels* voxels = nullptr);

// A file whose compressed data its check converts to HU itself, as ITK's reader would make them
// (the value as float, then huFromFloat; nothing scaled, NaN air): 3-D data of the usual scalar
// types (uint8 to int32, float, double), one data file or none. NRRD: gzip data with its byte
// order given and a byte skip that is not negative. MetaImage: zlib data, one channel, no header
// size and no intensity function. Geometry still comes from ITK's reader.
struct DirectRead {
    bool direct = false;
    int storedBytes = 0;  // bytes per stored value
    int heldBytes = 0;    // bytes per voxel held beyond the scan's own while converting
};
DirectRead nrrdDirectRead(const std::string& path);
DirectRead metaImageDirectRead(const std::string& path);
