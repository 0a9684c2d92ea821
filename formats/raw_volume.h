// A CT volume in raw form: a size file of three little-endian int32 (dimX, dimY,
// dimZ; bytes after them are ignored) and a voxel file of dimX*dimY*dimZ
// little-endian int16, x fastest, then y, then z (bytes after them are ignored).
// Faults come back as values; each program words them in its own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct VolumeDims {
    int32_t dimX = 0, dimY = 0, dimZ = 0;
    int64_t count() const { return int64_t{dimX} * dimY * dimZ; }
};

enum class VolumeSizeFault {
    None,
    Short,          // fewer than 12 bytes
    NotPositive,    // a dimension is 0 or negative
    TooManyVoxels,  // the product exceeds INT32_MAX (the detector counts in int32)
};

// Reads the dimensions from a size file's bytes; they are set whenever 12
// bytes are there, so that a caller can name them in its message.
VolumeSizeFault parseVolumeSize(const uint8_t* data, size_t size, VolumeDims& dims);

enum class VolumeFileFault { None, CannotOpen, Short, NoMemory };

// Reads up to 12 bytes of the size file and parses them. On CannotOpen errno
// tells why.
VolumeSizeFault readVolumeSizeFile(const std::string& path, VolumeDims& dims,
                                   VolumeFileFault& fileFault);

// Reads count voxels (count >= 0) from the voxel file into the storage that
// allocate(count) returns (nullptr: NoMemory). A file shorter than 2 * count
// bytes is refused before anything is allocated; heldBytes then tells how many
// bytes it holds (or were read).
VolumeFileFault readVoxelFile(const std::string& path, int32_t count,
                              const std::function<int16_t*(size_t)>& allocate, int64_t& heldBytes);
// The same into uninitialised memory of its own (released again on a fault).
VolumeFileFault readVoxelFile(const std::string& path, int32_t count,
                              std::unique_ptr<int16_t[]>& raw, int64_t& heldBytes);

// The files' bytes.
std::vector<uint8_t> volumeSizeFileBytes(const VolumeDims& dims);
std::vector<uint8_t> voxelFileBytes(const int16_t* voxels, size_t count);

// Writes both files through atomic outputs: each is complete before either
// replaces an earlier file. Returns "" or the reason, naming the file.
std::string writeRawVolume(const std::string& sizePath, const std::string& voxelPath,
                           const VolumeDims& dims, const int16_t* voxels);
