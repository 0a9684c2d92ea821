// NRRD and MetaImage headers checked against the voxel data actually present, before the
// library allocates and reads it: the data file (attached or detached) must hold the bytes the
// header's sizes and type need, and compressed data must inflate to them.
#pragma once

#include <string>

// Each returns "" when the data is all there (or cannot be checked here: several data files,
// text or bzip2 encodings), else why not (one phrase, no file name).
std::string checkNrrdData(const std::string& path);
std::string checkMetaImageData(const std::string& path);
