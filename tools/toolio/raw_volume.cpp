/*
 * Loads a raw volume for the tools and turns the fault codes of readVolumeSizeFile and
 * readVoxelFile into one-line messages that name the file. loadRawVolume reads the dimensions
 * through loadRawVolumeSize into a local RawVolume and lets readVoxelFile size its vector through
 * a callback. It moves the result into the caller's volume only when every check passes, so a
 * failed load leaves that volume as it was.
 */
#include "tools/toolio/raw_volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formats/raw_volume.h"

namespace {

std::string dimsText(const VolumeDims& d) {
    return std::to_string(d.dimX) + " x " + std::to_string(d.dimY) + " x " + std::to_string(d.dimZ);
}

}  // namespace

bool loadRawVolumeSize(const std::string& sizePath, RawVolume& volume, std::string& error) {
    VolumeDims dims;
    VolumeFileFault fileFault;
    // errno is cleared so that strerror reports the error from this open.
    errno = 0;
    const VolumeSizeFault fault = readVolumeSizeFile(sizePath, dims, fileFault);
    // An open failure is reported before any size fault.
    if (fileFault == VolumeFileFault::CannotOpen) {
        error = sizePath + ": cannot open size file: " + std::strerror(errno);
        return false;
    }
    switch (fault) {
        case VolumeSizeFault::None:
            break;
        case VolumeSizeFault::Short:
            error = sizePath + ": size file is shorter than 12 bytes";
            return false;
        case VolumeSizeFault::NotPositive:
            error = sizePath + ": dimensions " + dimsText(dims) + " are not all positive";
            return false;
        case VolumeSizeFault::TooManyVoxels:
            error =
                sizePath + ": dimensions " + dimsText(dims) + " hold more than 2147483647 voxels";
            return false;
    }
    // The dimensions are stored only once the size file passes every check.
    volume.dimX = dims.dimX;
    volume.dimY = dims.dimY;
    volume.dimZ = dims.dimZ;
    return true;
}

bool loadRawVolume(const std::string& sizePath, const std::string& voxelPath, RawVolume& volume,
                   std::string& error) {
    RawVolume loaded;
    if (!loadRawVolumeSize(sizePath, loaded, error)) return false;
    const VolumeDims dims{loaded.dimX, loaded.dimY, loaded.dimZ};
    const int32_t count = loaded.count();
    int64_t heldBytes = 0;
    errno = 0;
    const VolumeFileFault fault = readVoxelFile(
        voxelPath, count,
        [&loaded](size_t n) -> int16_t* {
            try {
                loaded.voxels.resize(n);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            return loaded.voxels.data();
        },
        heldBytes);
    switch (fault) {
        case VolumeFileFault::None:
            break;
        case VolumeFileFault::CannotOpen:
            error = voxelPath + ": cannot open voxel file: " + std::strerror(errno);
            return false;
        case VolumeFileFault::Short:
            // The needed size is computed in int64: 2 x 2 x 2 voxels need 16 bytes.
            error = voxelPath + ": voxel file holds " + std::to_string(heldBytes) + " bytes, " +
                    std::to_string(int64_t{count} * 2) + " needed for " + dimsText(dims) +
                    " voxels";
            return false;
        case VolumeFileFault::NoMemory:
            error = voxelPath + ": not enough memory for " + std::to_string(count) + " voxels";
            return false;
    }
    // The caller's volume changes only here, after every fault case has returned.
    volume = std::move(loaded);
    return true;
}
