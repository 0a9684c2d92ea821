#include "imaging/nifti_voxels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

#include "imaging/gzip_inflate.h"
#include "imaging/nifti_name.h"
#include "imaging/stored_values.h"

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

// Bytes a compressed file's stream is inflated by at a time while its values are converted.
constexpr size_t kInflateStep = size_t(1) << 20;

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

// Where a single file's voxels start: the library moves an offset inside the header past it.
double singleFileStart(const NiftiHeader& h) {
    return std::max(h.voxOffset, double(h.version == 1 ? 352 : 544));
}

// The datatypes read without the library.
bool storedTypeOf(int16_t datatype, StoredType* type) {
    switch (datatype) {
        case 2:
            *type = StoredType::UInt8;
            return true;
        case 256:
            *type = StoredType::Int8;
            return true;
        case 4:
            *type = StoredType::Int16;
            return true;
        case 512:
            *type = StoredType::UInt16;
            return true;
        case 8:
            *type = StoredType::Int32;
            return true;
        case 16:
            *type = StoredType::Float32;
            return true;
        case 64:
            *type = StoredType::Float64;
            return true;
        default:
            return false;
    }
}

// How ITK's NIfTI reader makes the values: the library reads float values and header fields that
// are not finite as 0; ITK takes a slope below double's epsilon as 1 (keeping the intercept) and
// scales unless that leaves a slope of 1 and an intercept of 0.
StoredValues storedValuesOf(const NiftiHeader& h) {
    StoredValues v;
    storedTypeOf(h.datatype, &v.type);
    v.swapped = h.swapped;
    v.nonFiniteAsZero = true;
    const double eps = std::numeric_limits<double>::epsilon();
    double slope = std::isfinite(h.sclSlope) ? h.sclSlope : 0.0;
    const double inter = std::isfinite(h.sclInter) ? h.sclInter : 0.0;
    if (std::fabs(slope) < eps) slope = 1.0;
    v.scaled = std::fabs(slope - 1.0) > eps || std::fabs(inter) > eps;
    if (v.scaled) v.slope = slope, v.intercept = inter;
    return v;
}

// Reads `bytes` at `offset` of `fd` into `to`: 0 with *got the bytes read (fewer at the file's
// end), else errno.
int readAt(int fd, uint8_t* to, size_t bytes, off_t offset, size_t* got) {
    *got = 0;
    while (*got < bytes) {
        const ssize_t n =
            ::pread(fd, to + *got, std::min<size_t>(bytes - *got, 1 << 26), offset + off_t(*got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        *got += size_t(n);
    }
    return 0;
}

}  // namespace

std::string checkNiftiGeometry(const std::string& path, NiftiHeader* header) {
    NiftiHeader h;
    const std::string fault = readNiftiHeader(niftiFiles(path), &h);
    if (header) *header = h;
    return fault.empty() ? niftiGeometryFault(h) : fault;
}

NiftiDirectRead niftiDirectRead(const std::string& path, const NiftiHeader& h) {
    NiftiDirectRead read;
    StoredType type;
    if (!storedTypeOf(h.datatype, &type)) return read;
    const int bytes = storedTypeBytes(type);
    if (h.bitpix != 8 * bytes || niftiVoxelBytes(h) <= 0) return read;
    if (!(h.voxOffset >= 0.0 && h.voxOffset <= 1e15) || std::floor(h.voxOffset) != h.voxOffset)
        return read;
    const NiftiFiles files = niftiFiles(path);
    const bool single = files.header == files.voxels;
    // Voxels the library would move past the header are left to it.
    if (single && singleFileStart(h) != h.voxOffset) return read;
    const bool magic = h.magic[0] == 'n' && h.magic[1] == (single ? '+' : 'i') &&
                       h.magic[2] == char('0' + h.version) && h.magic[3] == '\0';
    // Single files of int16 without scaling have been read this way whatever their magic.
    const bool plainInt16 =
        single && h.datatype == 4 && (h.sclSlope == 0.0 || h.sclSlope == 1.0) && h.sclInter == 0.0;
    if (!magic && !plainInt16) return read;
    read.direct = true;
    read.storedBytes = bytes;
    read.heldBytes = endsWithGz(files.voxels) && bytes > 2 ? bytes - 2 : 0;
    return read;
}

void niftiValuesToHu(const NiftiHeader& h, const uint8_t* in, int16_t* out, size_t count) {
    StoredType type;
    if (storedTypeOf(h.datatype, &type)) storedValuesToHu(storedValuesOf(h), in, out, count);
}

std::string checkNiftiVoxels(const std::string& path, NiftiVoxels* voxels, bool direct,
                             const VoxelProgress* progress) {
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
    if (voxelBytes < 0) return "has dimensions or a voxel type that give no sensible voxel count";
    const bool single = files.header == files.voxels;
    // In a single file the voxels cannot start inside the header (the library moves them past it);
    // a negative offset in a pair makes the library take the file's last bytes, so the file must
    // still hold them all.
    const double start = single ? singleFileStart(h) : std::max(0.0, h.voxOffset);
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
    const NiftiDirectRead read = direct ? niftiDirectRead(path, h) : NiftiDirectRead{};
    const size_t values = read.direct ? size_t(voxelBytes) / size_t(read.storedBytes) : 0;
    // The stream is inflated to the end of memory that also holds the scan, whose values are
    // written from its front (never over a value not yet read); the rest is given back after.
    const uint64_t bufferBytes = std::max<uint64_t>(need, 2 * uint64_t(values));
    // Past the stream, room for a step of scratch: the stepped inflater reads a member's trailer
    // with room to spare after its last byte.
    const uint64_t room = read.direct ? uint64_t(kInflateStep) : 0;
    ScanBuffer buffer;
    if (!buffer.allocate(bufferBytes + room))
        return "needs " + count(bufferBytes) + " bytes, more memory than there is";
    const uint64_t lead = bufferBytes - need;  // where the stream starts in the buffer
    uint8_t* stream = buffer.bytes() + lead;
    GzipInflate inflated;
    size_t converted = 0;                         // values at the front already in HU
    bool told = progress && progress->converted;  // progress hears of this buffer's values
    uint64_t givenBack = 2 * uint64_t(values);    // stream bytes given back end here
    if (read.direct) {
        // Values are converted step by step as their bytes land, in place: value n's HU goes to
        // bytes [2n, 2n + 2), never past bytes the inflater may still read back.
        const uint64_t first = uint64_t(start), bytes = uint64_t(read.storedBytes);
        if (progress && progress->start) progress->start(buffer.voxels(), values, buffer.share());
        auto landed = [&](uint64_t n) {
            const uint64_t whole = n > first ? (n - first) / bytes : 0;
            const uint64_t safe = lead + n > kInflateHistory ? (lead + n - kInflateHistory) / 2 : 0;
            const size_t upto = size_t(std::min<uint64_t>({uint64_t(values), whole, safe}));
            if (upto <= converted) return;
            niftiValuesToHu(h, stream + first + bytes * converted, buffer.voxels() + converted,
                            upto - converted);
            converted = upto;
            // Stream bytes past the scan's own that are converted and out of the inflater's reach
            // are given back as it goes: a wide type's stream is never held whole.
            const uint64_t done =
                std::min(lead + first + bytes * converted,
                         lead + n > kInflateHistory ? lead + n - kInflateHistory : 0);
            if (done > givenBack) {
                buffer.giveBack(size_t(givenBack), size_t(done));
                givenBack = done;
            }
            if (told) progress->converted(converted);
        };
        inflated = inflateGzipInSteps(compressed.data(), compressed.size(), stream, need,
                                      need + room, kInflateStep, landed);
        if (inflated.retry) {
            // The stepped inflater gave up on a sound stream: inflated whole again, into memory
            // of its own (any values already told of stay as they were).
            if (!buffer.allocate(bufferBytes))
                return "needs " + count(bufferBytes) + " bytes, more memory than there is";
            stream = buffer.bytes() + lead;
            converted = 0;
            told = false;
            inflated = inflateGzip(compressed.data(), compressed.size(), stream, need);
        }
    } else {
        inflated = inflateGzip(compressed.data(), compressed.size(), stream, need);
    }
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

    if (!read.direct) return "";
    niftiValuesToHu(h, stream + uint64_t(start) + uint64_t(read.storedBytes) * converted,
                    buffer.voxels() + converted, values - converted);
    if (told) progress->converted(values);
    buffer.shrink(2 * values);
    voxels->hu = std::move(buffer);
    voxels->count = values;
    return "";
}

std::string readNiftiVoxelsDirectly(const std::string& path, NiftiVoxels* voxels) {
    const NiftiFiles files = niftiFiles(path);
    const NiftiHeader& h = voxels->header;
    const NiftiDirectRead read = niftiDirectRead(path, h);
    if (!read.direct || voxels->hu || endsWithGz(files.voxels)) return "";
    const size_t bytes = size_t(niftiVoxelBytes(h)), values = bytes / size_t(read.storedBytes);
    ScanBuffer hu;
    if (!hu.allocate(2 * values))
        return "needs " + count(2 * uint64_t(values)) + " bytes, more memory than there is";
    const int fd = ::open(files.voxels.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string which = files.header == files.voxels ? "" : " (" + files.voxels + ")";
    if (fd < 0) return "cannot be read" + which + " (" + std::strerror(errno) + ")";
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const off_t start = off_t(h.voxOffset);
    size_t got = 0;
    int error = 0;
    if (read.storedBytes == 2) {
        // int16-sized values are read into the scan and converted where they lie.
        error = readAt(fd, hu.bytes(), bytes, start, &got);
        if (error == 0 && got == bytes) niftiValuesToHu(h, hu.bytes(), hu.voxels(), values);
    } else {
        // Others pass through a small buffer a slab at a time.
        const size_t slab = std::min<size_t>(values, size_t(1) << 20);
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[slab * read.storedBytes]);
        if (!chunk) error = ENOMEM;
        for (size_t done = 0; error == 0 && done < values;) {
            const size_t n = std::min(slab, values - done), want = n * read.storedBytes;
            size_t part = 0;
            error = readAt(fd, chunk.get(), want, start + off_t(done * read.storedBytes), &part);
            got += part;
            if (error != 0 || part < want) break;
            niftiValuesToHu(h, chunk.get(), hu.voxels() + done, n);
            done += n;
        }
    }
    ::close(fd);
    if (error != 0) return "cannot be read" + which + " (" + std::strerror(error) + ")";
    // The length was checked before; a file cut meanwhile is still refused.
    if (got < bytes)
        return "is shorter than its voxels" + which + " (it ended after " + count(got) + " of " +
               count(bytes) + " voxel bytes)";
    voxels->hu = std::move(hu);
    voxels->count = values;
    return "";
}
