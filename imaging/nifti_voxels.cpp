#include "imaging/nifti_voxels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <zlib.h>

#include "imaging/gzip_inflate.h"
#include "imaging/nifti_name.h"

namespace {

// A NIfTI pair keeps its header in .hdr and its voxels in .img, either of which may be named.
struct NiftiFiles {
    std::string header, voxels;
};

NiftiFiles niftiFiles(const std::string& path) {
    const NiftiName name = splitNiftiName(path);
    if (name.partner.empty()) return {path, path};
    std::string partner = name.base + name.partner;
    struct stat info;
    if (stat(partner.c_str(), &info) != 0 && stat((partner + gzSuffix(name)).c_str(), &info) == 0)
        partner += gzSuffix(name);
    const bool namedHeader = name.partner == ".img" || name.partner == ".IMG";
    return namedHeader ? NiftiFiles{path, partner} : NiftiFiles{partner, path};
}

bool endsWithGz(const std::string& name) {
    return name.size() >= 3 && (name.compare(name.size() - 3, 3, ".gz") == 0 ||
                                name.compare(name.size() - 3, 3, ".GZ") == 0);
}

// Deflate cannot expand data more than about 1032 times; a header promising more than that of
// the compressed file's size is refused before anything is allocated.
constexpr double kMostInflation = 1100.0;

std::string count(uint64_t n) {
    return std::to_string(n);
}

// Reads the header of `files` ("" or the fault).
std::string readNiftiHeader(const NiftiFiles& files, NiftiHeader* h) {
    unsigned char bytes[540];
    gzFile file = gzopen(files.header.c_str(), "rb");
    if (!file) return "cannot be opened";
    const int got = gzread(file, bytes, sizeof bytes);
    gzclose(file);
    const std::string fault = parseNiftiHeader(bytes, got < 0 ? 0 : size_t(got), h);
    if (!fault.empty() && endsWithGz(files.header)) {
        // zlib reads a small stream whole and stops at its fault: say what the fault is.
        MappedFile compressed;
        if (compressed.open(files.header).empty()) {
            const GzipInflate stream =
                inflateGzipPlain(compressed.data(), compressed.size(), nullptr, 0);
            if (stream.cutShort)
                return "is cut short: its compressed data ends after " + count(stream.inflated) +
                       " bytes";
            if (!stream.fault.empty()) return stream.fault;
        }
    }
    return fault;
}

// Voxels the scan can take as they are stored: int16 without scaling, starting where the header
// says (not moved past the header by the library).
bool keepsStoredInt16(const NiftiHeader& h, double start) {
    return h.datatype == 4 && h.bitpix == 16 && (h.sclSlope == 0.0 || h.sclSlope == 1.0) &&
           h.sclInter == 0.0 && start == h.voxOffset && std::floor(start) == start;
}

// Where a single file's voxels start: the library moves an offset inside the header past it.
double singleFileStart(const NiftiHeader& h) {
    return std::max(h.voxOffset, double(h.version == 1 ? 352 : 544));
}

}  // namespace

std::string checkNiftiGeometry(const std::string& path) {
    NiftiHeader h;
    const std::string fault = readNiftiHeader(niftiFiles(path), &h);
    return fault.empty() ? niftiGeometryFault(h) : fault;
}

std::string checkNiftiVoxels(const std::string& path, NiftiVoxels* voxels) {
    const NiftiFiles files = niftiFiles(path);
    NiftiHeader& h = voxels->header;
    const std::string fault = readNiftiHeader(files, &h);
    if (!fault.empty()) return fault;
    // The NIfTI library reads a non-positive spacing as 1.
    for (int n = 1; n <= 3 && n <= h.dim[0]; ++n)
        if (!std::isfinite(h.pixdim[n]) || h.pixdim[n] <= 0.0)
            return "has a voxel spacing that is zero, negative or not a number";

    const int64_t voxelBytes = niftiVoxelBytes(h);
    if (std::isnan(h.voxOffset) || h.voxOffset > 1e15)
        return "has a voxel offset that is not a number or lies beyond any file";
    if (voxelBytes < 0 || h.voxOffset < 0.0) return "";
    const bool single = files.header == files.voxels;
    // In a single file the voxels cannot start inside the header (the library moves them past it).
    const double start = single ? singleFileStart(h) : h.voxOffset;
    const uint64_t need = uint64_t(start) + uint64_t(voxelBytes);
    const std::string& data = files.voxels;
    const std::string which = single ? "" : " (" + data + ")";

    if (!endsWithGz(data)) {
        struct stat info;
        if (stat(data.c_str(), &info) == 0 && uint64_t(info.st_size) < need)
            return "is shorter than its voxels" + which + " (" + count(uint64_t(info.st_size)) +
                   " bytes)";
        return "";
    }

    MappedFile compressed;
    const std::string openFault = compressed.open(data);
    if (!openFault.empty()) return "cannot be read" + which + " (" + openFault + ")";
    if (double(need) > kMostInflation * double(compressed.size()) + 65536.0)
        return "promises " + count(need) + " bytes, more than its " + count(compressed.size()) +
               " compressed bytes" + which + " can hold";
    const size_t elements = size_t((need + 1) / 2);
    std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[elements]);
    if (!buffer) return "needs " + count(need) + " bytes, more memory than there is";
    const GzipInflate inflated = inflateGzip(compressed.data(), compressed.size(),
                                             reinterpret_cast<uint8_t*>(buffer.get()), need);
    if (inflated.cutShort)
        return "is cut short" + which + ": its compressed data ends after " +
               count(inflated.inflated) + " of the " + count(need) +
               " bytes its header promises (" +
               count(need > inflated.inflated ? need - inflated.inflated : 0) + " missing)";
    if (!inflated.fault.empty())
        return inflated.fault + which + " after " + count(inflated.inflated) + " of " +
               count(need) + " bytes";
    if (inflated.inflated < need)
        return "holds fewer voxels than its header promises" + which + ": " +
               count(inflated.inflated) + " of " + count(need) + " bytes (" +
               count(need - inflated.inflated) + " missing)";

    if (single && keepsStoredInt16(h, start) && uint64_t(start) % 2 == 0) {
        voxels->stored = std::move(buffer);
        voxels->offset = size_t(start);
        voxels->count = size_t(voxelBytes / 2);
    }
    return "";
}

std::string readStoredNiftiVoxels(const std::string& path, NiftiVoxels* voxels) {
    const NiftiFiles files = niftiFiles(path);
    const NiftiHeader& h = voxels->header;
    const int64_t voxelBytes = niftiVoxelBytes(h);
    if (files.header != files.voxels || endsWithGz(path) || voxelBytes <= 0 || voxels->stored ||
        !(h.voxOffset >= 0.0 && h.voxOffset <= 1e15) || !keepsStoredInt16(h, singleFileStart(h)))
        return "";
    const size_t bytes = size_t(voxelBytes), elements = bytes / 2;
    std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[elements]);
    if (!buffer) return "needs " + count(bytes) + " bytes, more memory than there is";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint8_t* to = reinterpret_cast<uint8_t*>(buffer.get());
    const off_t start = off_t(h.voxOffset);
    size_t got = 0;
    int error = 0;
    while (got < elements * 2) {
        const ssize_t n = ::pread(fd, to + got, std::min<size_t>(elements * 2 - got, 1 << 26),
                                  start + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (error != 0) return std::string("cannot be read (") + std::strerror(error) + ")";
    // The length was checked before; a file cut meanwhile is still refused.
    if (got < elements * 2)
        return "is shorter than its voxels (it ended after " + count(got) + " of " +
               count(elements * 2) + " voxel bytes)";
    voxels->stored = std::move(buffer);
    voxels->offset = 0;
    voxels->count = elements;
    return "";
}
