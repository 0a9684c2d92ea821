// A list of volumes with known landmarks, one volume a line:
//   size_file voxel_file x y z
// Paths are relative to the list file's directory unless absolute; they may not
// contain blanks. Blank lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VolumeListEntry {
    std::string sizePath;   // resolved against the list's directory
    std::string voxelPath;  // resolved against the list's directory
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int line = 0;  // 1-based line number in the list file
};

// On failure returns false with a one-line message naming the list and the line.
bool readVolumeList(const std::string& listPath, std::vector<VolumeListEntry>& entries,
                    std::string& error);
