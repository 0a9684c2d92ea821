// Writing a patient in the detector's raw format: size file, voxel file and
// landmark.txt, each through an atomic output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phantom {

// Writes dir/ct_001_size.bin, dir/ct_001.bin and dir/landmark.txt.
bool writePatient(const std::string& dir, int dimX, int dimY, int dimZ,
                  const std::vector<int16_t>& voxels, const int landmark[3], std::string& error);

}  // namespace phantom
