// Reading the volume's size file and voxel file, and normalising the voxels.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "detector/normalize.h"
#include "detector/volume.h"
#include "formats/raw_volume.h"

namespace {

// Formats into a 512-byte buffer with snprintf, so a longer message, such as one with a very long
// path, is cut to 511 characters.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, args...);
    return line;
}

}  // namespace

std::string Volume::load(const std::string& sizePath, const std::string& voxelPath,
                         const VolumeLoadObserver& observer) {
    auto tell = [&](VolumeLoadStage stage) {
        if (observer) observer(stage);
    };
    const char* sizeName = sizePath.c_str();
    const char* voxelName = voxelPath.c_str();

    tell(VolumeLoadStage::ReadingSize);
    VolumeDims dims;
    VolumeFileFault fileFault;
    // Faults come back in two parts: fileFault concerns the file itself, and the returned
    // VolumeSizeFault concerns its content.
    const VolumeSizeFault sizeFault = readVolumeSizeFile(sizePath, dims, fileFault);
    if (fileFault == VolumeFileFault::CannotOpen) return "Invalid Size Dir or Size File.";
    // The dimensions are stored before the content check so that the messages below can show them.
    dimX = dims.dimX;
    dimY = dims.dimY;
    dimZ = dims.dimZ;
    switch (sizeFault) {
        case VolumeSizeFault::None:
            break;
        case VolumeSizeFault::Short:
            return format("%s: size file is shorter than 12 bytes", sizeName);
        case VolumeSizeFault::NotPositive:
            return format("%s: dimensions [%d, %d, %d] must all be positive", sizeName, dimX, dimY,
                          dimZ);
        case VolumeSizeFault::TooManyVoxels:
            return format("%s: dimensions [%d, %d, %d] give more than %d voxels", sizeName, dimX,
                          dimY, dimZ, INT32_MAX);
    }
    // Each size fault has returned above, so the voxel count is taken to fit in int32.
    const int32_t n = static_cast<int32_t>(voxelCount());
    tell(VolumeLoadStage::SizeRead);

    tell(VolumeLoadStage::ReadingVoxels);
    std::unique_ptr<int16_t[]> raw;
    int64_t heldBytes = 0;
    const VolumeFileFault voxelFault = readVoxelFile(voxelPath, n, raw, heldBytes);
    // voxels is allocated only after the raw file is read; a bad_alloc here becomes the same
    // no-memory message as one reported by readVoxelFile.
    bool allocated = voxelFault == VolumeFileFault::None;
    if (allocated) {
        try {
            voxels.assign(static_cast<size_t>(n), 0);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    switch (voxelFault) {
        case VolumeFileFault::None:
            if (allocated) break;
            [[fallthrough]];
        case VolumeFileFault::NoMemory:
            // Swapping with an empty vector frees whatever voxels held; raw is freed when its
            // unique_ptr leaves scope.
            std::vector<uint8_t>().swap(voxels);
            return format("%s: cannot allocate memory for %d voxels", voxelName, n);
        case VolumeFileFault::CannotOpen:
            return "Invalid Dicom Dir or Dicom File.";
        case VolumeFileFault::Short:
            // Detecting on voxels that are not in the file would be a wrong result.
            return format("%s: voxel file holds %lld of the %d voxels its size file gives",
                          voxelName, static_cast<long long>(heldBytes / 2), n);
    }
    tell(VolumeLoadStage::VoxelsRead);
    // Turns the n raw 16-bit values into the 8-bit voxels; raw is released when the function
    // returns.
    normalizeIntensitiesFast(raw.get(), n, voxels.data());
    tell(VolumeLoadStage::Normalized);
    return "";
}
