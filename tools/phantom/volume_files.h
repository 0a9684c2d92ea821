// Writing a patient in the detector's raw format: size file, voxel file and
// landmark.txt, each written under a temporary name and then renamed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phantom {

// Writes bytes to path through a temporary file beside it; on failure the
// temporary file is removed, path is left as it was, and the message names
// the file. Returns true on success.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// The three int32 sizes, little-endian.
std::string sizeFileBytes(int dimX, int dimY, int dimZ);
// The voxels as little-endian int16.
std::string voxelFileBytes(const std::vector<int16_t>& voxels);

// Writes dir/ct_001_size.bin, dir/ct_001.bin and dir/landmark.txt.
bool writePatient(const std::string& dir, int dimX, int dimY, int dimZ,
                  const std::vector<int16_t>& voxels, const int landmark[3], std::string& error);

}  // namespace phantom
