/*
 * Decodes NIfTI-1 and NIfTI-2 headers from raw bytes and judges whether their geometry and voxel
 * size can be used. parseNiftiHeader settles the byte order from the header size and dim[0], then
 * reads each field at its version's offset into a NiftiHeader. niftiGeometryFault and
 * niftiVoxelBytes only inspect that struct, so a header is parsed before it is checked.
 */
#include "imaging/nifti_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Copies the four bytes out and reverses them when swapped; memcpy keeps the read free of
// alignment and aliasing rules on the unaligned input.
int32_t int32At(const uint8_t* p, bool swapped) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    if (swapped) std::reverse(b, b + 4);
    int32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

template <class T>
T fieldAt(const uint8_t* p, bool swapped) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (swapped) std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

}  // namespace

size_t niftiHeaderSize(const uint8_t* first4) {
    // Tries the stored byte order first, then the reversed one; a size matching in neither order
    // gives 0.
    for (bool swapped : {false, true}) {
        const int32_t n = int32At(first4, swapped);
        if (n == 348 || n == 540) return size_t(n);
    }
    return 0;
}

std::string parseNiftiHeader(const uint8_t* bytes, size_t size, NiftiHeader* h) {
    if (size < 4) return "has a truncated NIfTI header";
    // sizeSwapped holds when neither header size reads in the stored order; the reversed reading
    // is then checked on the next lines.
    const bool sizeSwapped = int32At(bytes, false) != 348 && int32At(bytes, false) != 540;
    const int32_t sizeofHdr = int32At(bytes, sizeSwapped);
    if (sizeofHdr != 348 && sizeofHdr != 540) return "is not a NIfTI file (bad header size)";
    if (size < size_t(sizeofHdr)) return "has a truncated NIfTI header";
    // The NIfTI library takes the byte order from dim[0] (1 to 7 as stored, else swapped) and
    // from the header size only where dim[0] is 0; the checks must read the bytes it reads.
    const uint8_t* dim0 = bytes + (sizeofHdr == 348 ? 40 : 16);
    const int64_t storedDim0 =
        sizeofHdr == 348 ? fieldAt<int16_t>(dim0, false) : fieldAt<int64_t>(dim0, false);
    // Example: a NIfTI-1 dim[0] stored as bytes 03 00 reads 3 on a little-endian machine, so
    // swapped is false; stored as 00 03 it reads 768, outside 1 to 7, so swapped is true.
    const bool swapped = storedDim0 == 0 ? sizeSwapped : !(storedDim0 >= 1 && storedDim0 <= 7);
    *h = NiftiHeader{};
    h->swapped = swapped;
    if (sizeofHdr == 348) {
        h->version = 1;
        std::memcpy(h->magic, bytes + 344, 4);
        for (int n = 0; n < 8; ++n) {
            h->dim[n] = fieldAt<int16_t>(bytes + 40 + 2 * n, swapped);
            h->pixdim[n] = fieldAt<float>(bytes + 76 + 4 * n, swapped);
        }
        h->datatype = fieldAt<int16_t>(bytes + 70, swapped);
        h->bitpix = fieldAt<int16_t>(bytes + 72, swapped);
        h->voxOffset = fieldAt<float>(bytes + 108, swapped);
        h->sclSlope = fieldAt<float>(bytes + 112, swapped);
        h->sclInter = fieldAt<float>(bytes + 116, swapped);
        h->qformCode = fieldAt<int16_t>(bytes + 252, swapped);
        h->sformCode = fieldAt<int16_t>(bytes + 254, swapped);
        for (int n = 0; n < 3; ++n) {
            h->quatern[n] = fieldAt<float>(bytes + 256 + 4 * n, swapped);
            h->qoffset[n] = fieldAt<float>(bytes + 268 + 4 * n, swapped);
            for (int c = 0; c < 4; ++c)
                h->srow[n][c] = fieldAt<float>(bytes + 280 + 16 * n + 4 * c, swapped);
        }
    } else {
        h->version = 2;
        std::memcpy(h->magic, bytes + 4, 4);
        h->datatype = fieldAt<int16_t>(bytes + 12, swapped);
        h->bitpix = fieldAt<int16_t>(bytes + 14, swapped);
        for (int n = 0; n < 8; ++n) {
            h->dim[n] = fieldAt<int64_t>(bytes + 16 + 8 * n, swapped);
            h->pixdim[n] = fieldAt<double>(bytes + 104 + 8 * n, swapped);
        }
        // NIfTI-2 stores this offset as an integer; it is widened to double so both versions share
        // the field.
        h->voxOffset = double(fieldAt<int64_t>(bytes + 168, swapped));
        h->sclSlope = fieldAt<double>(bytes + 176, swapped);
        h->sclInter = fieldAt<double>(bytes + 184, swapped);
        h->qformCode = fieldAt<int32_t>(bytes + 344, swapped);
        h->sformCode = fieldAt<int32_t>(bytes + 348, swapped);
        for (int n = 0; n < 3; ++n) {
            h->quatern[n] = fieldAt<double>(bytes + 352 + 8 * n, swapped);
            h->qoffset[n] = fieldAt<double>(bytes + 376 + 8 * n, swapped);
            for (int c = 0; c < 4; ++c)
                h->srow[n][c] = fieldAt<double>(bytes + 400 + 32 * n + 8 * c, swapped);
        }
    }
    return "";
}

std::string niftiGeometryFault(const NiftiHeader& h) {
    auto bad = [](double v) { return !std::isfinite(v) || std::fabs(v) > 1e12; };
    // Only the spacings of axes that dim[0] declares are checked: with dim[0] = 2, pixdim[3] is
    // ignored.
    for (int n = 1; n <= 3; ++n)
        if (n <= h.dim[0] && bad(h.pixdim[n]))
            return "has a voxel spacing that is zero, negative or not a number";
    for (int n = 0; n < 3; ++n) {
        // The quaternion is checked only when qformCode is positive and the affine only when
        // sformCode is; a transform whose code is 0 is not looked at.
        if (h.qformCode > 0 && (bad(h.quatern[n]) || bad(h.qoffset[n])))
            return "has a qform that is not a number or beyond any scanner";
        // A voxel step of more than 100 m is no scan, and ITK's orientation code can spin
        // forever on such a matrix.
        for (int c = 0; c < 4; ++c)
            if (h.sformCode > 0 && (bad(h.srow[n][c]) || (c < 3 && std::fabs(h.srow[n][c]) > 1e5)))
                return "has an sform that is not a number or beyond any scanner";
    }
    return "";
}

int64_t niftiVoxelBytes(const NiftiHeader& h) {
    // The NIfTI library sizes voxels by their datatype and ignores bitpix where it knows the type.
    static const struct {
        int16_t datatype, bytes;
    } kSizes[] = {{2, 1},     {4, 2},     {8, 4},     {16, 4},  {32, 8},   {64, 8},
                  {128, 3},   {256, 1},   {512, 2},   {768, 4}, {1024, 8}, {1280, 8},
                  {1536, 16}, {1792, 16}, {2048, 32}, {2304, 4}};
    int64_t bytes = 0;
    // The last matching entry wins. A datatype absent from the table leaves bytes at 0, and bitpix
    // is then used only if it is a positive whole number of bytes.
    for (const auto& size : kSizes)
        if (size.datatype == h.datatype) bytes = size.bytes;
    if (bytes == 0 && h.bitpix > 0 && h.bitpix % 8 == 0) bytes = h.bitpix / 8;
    if (h.dim[0] < 1 || h.dim[0] > 7 || bytes == 0) return -1;
    // Each multiplication is tested against 2^62 / bytes before it is made, so the product never
    // overflows. Example: bytes 2 with dims 512, 512, 300 grows to 1024, 524288, then 157286400.
    constexpr int64_t kLimit = int64_t(1) << 62;
    for (int n = 1; n <= h.dim[0]; ++n) {
        const int64_t d = std::max<int64_t>(h.dim[n], 1);
        if (d > kLimit / bytes) return -1;
        bytes *= d;
    }
    return bytes;
}
