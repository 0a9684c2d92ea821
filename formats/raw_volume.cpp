/*
 * Reads and writes the raw volume pair: the 12-byte size file is parsed into dimensions and
 * checked, the voxel file is length-checked and read into storage from a caller's allocator or
 * from memory of its own, and writing builds both files through AtomicOutput before committing
 * either. Values are copied with memcpy exactly as they lie in memory, so the build refuses
 * big-endian hosts. Every fault comes back as an enum value or a message string.
 */
#include "formats/raw_volume.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/atomic_output.h"

// On a big-endian host every memcpy below would produce byte-swapped dimensions and voxels.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw volumes are little-endian and are copied as they lie");

VolumeSizeFault parseVolumeSize(const uint8_t* data, size_t size, VolumeDims& dims) {
    // On Short, dims is left as the caller passed it.
    if (size < 12) return VolumeSizeFault::Short;
    std::memcpy(&dims.dimX, data, 4);
    std::memcpy(&dims.dimY, data + 4, 4);
    std::memcpy(&dims.dimZ, data + 8, 4);
    // dims is already filled when these checks fail, so a caller can name the values in its
    // message.
    if (dims.dimX <= 0 || dims.dimY <= 0 || dims.dimZ <= 0) return VolumeSizeFault::NotPositive;
    // In two steps: the product of three int32 can overflow even 64 bits.
    if (int64_t{dims.dimX} * dims.dimY > INT32_MAX || dims.count() > INT32_MAX)
        return VolumeSizeFault::TooManyVoxels;
    // Example: 1000 x 1000 x 2000 gives 2,000,000,000, which is below INT32_MAX (2147483647) and
    // passes; 65536 x 65536 x 1 fails at the first product (4294967296).
    return VolumeSizeFault::None;
}

VolumeSizeFault readVolumeSizeFile(const std::string& path, VolumeDims& dims,
                                   VolumeFileFault& fileFault) {
    fileFault = VolumeFileFault::None;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fileFault = VolumeFileFault::CannotOpen;
        // An open failure is reported only through fileFault, and dims stays unchanged, so callers
        // must check fileFault before the returned value.
        return VolumeSizeFault::None;
    }
    uint8_t bytes[12];
    // A short file gives got < 12, which parseVolumeSize turns into Short.
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return parseVolumeSize(bytes, got, dims);
}

VolumeFileFault readVoxelFile(const std::string& path, int32_t count,
                              const std::function<int16_t*(size_t)>& allocate, int64_t& heldBytes) {
    // A negative count is read as zero voxels.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return VolumeFileFault::CannotOpen;
    long fileBytes = -1;
    // If seeking or ftell fails, fileBytes stays -1, the early length check is skipped, and the
    // fread count decides instead.
    if (std::fseek(file, 0, SEEK_END) == 0) fileBytes = std::ftell(file);
    std::rewind(file);
    // Example: count 1000 needs 2000 bytes, so a 1500-byte file is refused here with heldBytes
    // 1500, before allocate runs.
    if (fileBytes >= 0 && static_cast<unsigned long>(fileBytes) < 2 * n) {
        std::fclose(file);
        heldBytes = fileBytes;
        return VolumeFileFault::Short;
    }
    int16_t* into = allocate(n);
    if (into == nullptr) {
        std::fclose(file);
        return VolumeFileFault::NoMemory;
    }
    // allocate is still called when n is 0; only the read is skipped.
    const size_t got = n == 0 ? 0 : std::fread(into, 2, n, file);
    std::fclose(file);
    // Only whole voxels count, so a trailing odd byte is not included.
    heldBytes = static_cast<int64_t>(got) * 2;
    return got == n ? VolumeFileFault::None : VolumeFileFault::Short;
}

VolumeFileFault readVoxelFile(const std::string& path, int32_t count,
                              std::unique_ptr<int16_t[]>& raw, int64_t& heldBytes) {
    // Uninitialised memory: filling it first would be a pass over 2 bytes per
    // voxel for nothing.
    const VolumeFileFault fault = readVoxelFile(
        path, count,
        [&raw](size_t n) {
            // An empty volume still requests one element, so a null result can only mean a failed
            // allocation.
            raw.reset(new (std::nothrow) int16_t[n == 0 ? 1 : n]);
            return raw.get();
        },
        heldBytes);
    // After any fault raw is empty, so it never holds a partly read volume.
    if (fault != VolumeFileFault::None) raw.reset();
    return fault;
}

std::vector<uint8_t> volumeSizeFileBytes(const VolumeDims& dims) {
    std::vector<uint8_t> out(12);
    std::memcpy(out.data(), &dims.dimX, 4);
    std::memcpy(out.data() + 4, &dims.dimY, 4);
    std::memcpy(out.data() + 8, &dims.dimZ, 4);
    return out;
}

std::vector<uint8_t> voxelFileBytes(const int16_t* voxels, size_t count) {
    // For count 0 the copy is skipped, so voxels may then be null.
    std::vector<uint8_t> out(2 * count);
    if (count > 0) std::memcpy(out.data(), voxels, 2 * count);
    return out;
}

std::string writeRawVolume(const std::string& sizePath, const std::string& voxelPath,
                           const VolumeDims& dims, const int16_t* voxels) {
    // A non-positive voxel count writes an empty voxel file.
    const size_t count = dims.count() > 0 ? static_cast<size_t>(dims.count()) : 0;
    const std::vector<uint8_t> size = volumeSizeFileBytes(dims);
    // Both files are complete before either replaces an earlier one; the voxel
    // file goes first so that a size file never describes a missing voxel file.
    AtomicOutput voxelFile(voxelPath);
    AtomicOutput sizeFile(sizePath);
    std::string error;
    // The chain stops at the first failing step and returns its message. Commits start only after
    // both files are fully written and closed.
    if (!voxelFile.open(error) || !voxelFile.write(voxels, 2 * count, error) ||
        !voxelFile.close(error) || !sizeFile.open(error) ||
        !sizeFile.write(size.data(), size.size(), error) || !sizeFile.close(error) ||
        !voxelFile.commit(error) || !sizeFile.commit(error))
        return error;
    // An empty string means both files were committed.
    return "";
}
