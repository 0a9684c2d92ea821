/*
 * Reads and writes the LMCROPS1 training-set file and allocates CropSet buffers. Writing builds
 * the 24-byte little-endian header, then one flag byte per crop, then the voxels, all through
 * AtomicOutput so a failed write leaves no partial file. Reading checks the magic, the crop
 * dimensions, the count range and the exact file length before allocating with allocateCropSet. It
 * then validates each flag and reads the voxels. The result is filled in only at the very end, so
 * any failure leaves crops empty.
 */
#include "formats/crop_set.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/atomic_output.h"
#include "formats/training_geometry.h"

namespace {

constexpr char kMagic[8] = {'L', 'M', 'C', 'R', 'O', 'P', 'S', '1'};
// Eight magic bytes plus four u32 fields: 24 bytes.
constexpr int64_t kHeaderBytes = 8 + 4 * 4;

// Byte order is fixed regardless of host: 0x01020304 is stored as 04 03 02 01.
void putU32(uint8_t* at, uint32_t v) {
    for (int b = 0; b < 4; ++b)
        at[b] = static_cast<uint8_t>(v >> (8 * b));
}

uint32_t getU32(const uint8_t* at) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b)
        v |= static_cast<uint32_t>(at[b]) << (8 * b);
    return v;
}

}  // namespace

std::string allocateCropSet(CropSet& crops, int32_t count) {
    // Reset first so every early return leaves an empty set.
    crops = CropSet{};
    if (count < 1 || count > kMaximumTrainingScans)
        return "a training set holds 1 to " + std::to_string(kMaximumTrainingScans) +
               " crops, not " + std::to_string(count);
    const int64_t bytes = kCropBytes * count;
    crops.voxels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (crops.voxels == nullptr)
        return "out of memory for " + std::to_string(count) + " crops (" +
               std::to_string(bytes >> 20) + " MB)";
    crops.count = count;
    crops.heldOut.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        crops.heldOut[static_cast<size_t>(i)] = isHeldOutSlot(i) ? 1 : 0;
    return "";
}

int64_t cropSetFileBytes(int32_t count) {
    // For example, 3 crops take 24 + 3 + 3 * kCropBytes bytes.
    return kHeaderBytes + count + kCropBytes * count;
}

std::string writeCropSetFile(const std::string& path, const CropSet& crops) {
    if (crops.count < 1 || crops.voxels == nullptr ||
        crops.heldOut.size() != static_cast<size_t>(crops.count))
        return path + ": no crops to write";
    uint8_t header[kHeaderBytes];
    std::memcpy(header, kMagic, sizeof kMagic);
    putU32(header + 8, static_cast<uint32_t>(crops.count));
    putU32(header + 12, kCropX);
    putU32(header + 16, kCropY);
    putU32(header + 20, kCropZ);
    // Any nonzero heldOut value is written as 1, so the file holds only the 0 or 1 that
    // readCropSetFile accepts.
    std::vector<uint8_t> flags(crops.heldOut.size());
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = crops.heldOut[i] != 0 ? 1 : 0;
    AtomicOutput out(path);
    std::string error;
    if (!out.open(error) || !out.write(header, sizeof header, error) ||
        !out.write(flags.data(), flags.size(), error) ||
        !out.write(crops.voxels.get(), static_cast<size_t>(kCropBytes * crops.count), error) ||
        !out.commit(error))
        return error;
    return "";
}

std::string readCropSetFile(const std::string& path, CropSet& crops) {
    crops = CropSet{};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return path + ": cannot open: " + std::strerror(errno);
    // Closes the file on every return path below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    uint8_t header[kHeaderBytes];
    if (std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return path + ": not a training set (no LMCROPS1 header)";
    const uint32_t count = getU32(header + 8);
    const uint32_t dims[3] = {getU32(header + 12), getU32(header + 16), getU32(header + 20)};
    if (dims[0] != kCropX || dims[1] != kCropY || dims[2] != kCropZ)
        return path + ": crops of " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
               " x " + std::to_string(dims[2]) + " voxels; the trainer takes " +
               std::to_string(kCropX) + " x " + std::to_string(kCropY) + " x " +
               std::to_string(kCropZ);
    if (count < 1 || count > static_cast<uint32_t>(kMaximumTrainingScans))
        return path + ": count " + std::to_string(count) + " outside 1.." +
               std::to_string(kMaximumTrainingScans);
    // count is at most kMaximumTrainingScans here, so the cast to int32_t keeps its value.
    const int64_t expected = cropSetFileBytes(static_cast<int32_t>(count));
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    // The length must match exactly: a truncated or padded file is rejected before anything is
    // allocated. The seek then returns to the flags just after the header.
    if (size != expected || std::fseek(file, kHeaderBytes, SEEK_SET) != 0)
        return path + ": " + std::to_string(size < 0 ? 0 : size) + " bytes; " +
               std::to_string(count) + " crops take " + std::to_string(expected);
    // Filled in a local so that crops stays empty unless every step succeeds.
    CropSet read;
    std::string error = allocateCropSet(read, static_cast<int32_t>(count));
    if (!error.empty()) return path + ": " + error;
    std::vector<uint8_t> flags(count);
    if (std::fread(flags.data(), 1, count, file) != count)
        return path + ": cannot read its held-out flags";
    for (uint32_t i = 0; i < count; ++i) {
        if (flags[i] > 1)
            return path + ": held-out flag of crop " + std::to_string(i) + " is " +
                   std::to_string(flags[i]) + ", not 0 or 1";
        read.heldOut[i] = static_cast<char>(flags[i]);
    }
    const size_t bytes = static_cast<size_t>(kCropBytes * count);
    if (std::fread(read.voxels.get(), 1, bytes, file) != bytes)
        return path + ": cannot read its crops: " + std::strerror(errno != 0 ? errno : EIO);
    crops = std::move(read);
    return "";
}
