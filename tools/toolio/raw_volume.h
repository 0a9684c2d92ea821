// A CT volume in the detector's raw format: a size file of three little-endian
// int32 (dimX, dimY, dimZ) and a voxel file of dimX*dimY*dimZ little-endian int16,
// x fastest, then y, then z.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RawVolume {
    int32_t dimX = 0;
    int32_t dimY = 0;
    int32_t dimZ = 0;
    std::vector<int16_t> voxels;

    // dimX*dimY*dimZ; load() guarantees it fits a signed 32-bit integer.
    int32_t count() const { return dimX * dimY * dimZ; }
};

// Reads both files. The dimensions must be positive with a product that fits a
// signed 32-bit integer (the detector counts voxels that way), and the voxel file
// must hold at least 2*count bytes; bytes beyond those the detector reads are
// ignored as it ignores them. On failure returns false with a one-line message
// naming the file.
bool loadRawVolume(const std::string& sizePath, const std::string& voxelPath, RawVolume& volume,
                   std::string& error);

// Reads only the size file, with the same checks on the dimensions.
bool loadRawVolumeSize(const std::string& sizePath, RawVolume& volume, std::string& error);
