#include "tools/toolio/raw_volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int32_t littleEndianInt32(const unsigned char* b) {
    uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(v);
}

}  // namespace

bool loadRawVolumeSize(const std::string& sizePath, RawVolume& volume, std::string& error) {
    File f(std::fopen(sizePath.c_str(), "rb"));
    if (!f) {
        error = sizePath + ": cannot open size file: " + std::strerror(errno);
        return false;
    }
    unsigned char bytes[12];
    if (std::fread(bytes, 1, sizeof bytes, f.get()) != sizeof bytes) {
        error = sizePath + ": size file is shorter than 12 bytes";
        return false;
    }
    int32_t dims[3] = {littleEndianInt32(bytes), littleEndianInt32(bytes + 4),
                       littleEndianInt32(bytes + 8)};
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) {
        error = sizePath + ": dimensions " + std::to_string(dims[0]) + " x " +
                std::to_string(dims[1]) + " x " + std::to_string(dims[2]) + " are not all positive";
        return false;
    }
    // In two steps: the product of three int32 can overflow even 64 bits.
    const int64_t plane = int64_t(dims[0]) * dims[1];
    if (plane > INT32_MAX || plane * dims[2] > INT32_MAX) {
        error = sizePath + ": dimensions " + std::to_string(dims[0]) + " x " +
                std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
                " hold more than 2147483647 voxels";
        return false;
    }
    volume.dimX = dims[0];
    volume.dimY = dims[1];
    volume.dimZ = dims[2];
    return true;
}

bool loadRawVolume(const std::string& sizePath, const std::string& voxelPath, RawVolume& volume,
                   std::string& error) {
    RawVolume loaded;
    if (!loadRawVolumeSize(sizePath, loaded, error)) return false;
    File f(std::fopen(voxelPath.c_str(), "rb"));
    if (!f) {
        error = voxelPath + ": cannot open voxel file: " + std::strerror(errno);
        return false;
    }
    size_t count = static_cast<size_t>(loaded.count());
    // A short file is refused before the size it claims is allocated.
    long fileBytes = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) fileBytes = std::ftell(f.get());
    std::rewind(f.get());
    if (fileBytes >= 0 && static_cast<unsigned long>(fileBytes) < count * 2) {
        error = voxelPath + ": voxel file holds " + std::to_string(fileBytes) + " bytes, " +
                std::to_string(count * 2) + " needed for " + std::to_string(loaded.dimX) + " x " +
                std::to_string(loaded.dimY) + " x " + std::to_string(loaded.dimZ) + " voxels";
        return false;
    }
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(count * 2);
        loaded.voxels.resize(count);
    } catch (const std::bad_alloc&) {
        error = voxelPath + ": not enough memory for " + std::to_string(count) + " voxels";
        return false;
    }
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (got != bytes.size()) {
        error = voxelPath + ": voxel file holds " + std::to_string(got) + " bytes, " +
                std::to_string(bytes.size()) + " needed for " + std::to_string(loaded.dimX) +
                " x " + std::to_string(loaded.dimY) + " x " + std::to_string(loaded.dimZ) +
                " voxels";
        return false;
    }
    for (size_t i = 0; i < count; ++i)
        loaded.voxels[i] =
            static_cast<int16_t>(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    volume = std::move(loaded);
    return true;
}
