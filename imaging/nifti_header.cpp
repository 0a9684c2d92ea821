#include "imaging/nifti_header.h"

#include <algorithm>
#include <cstring>

namespace {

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
    for (bool swapped : {false, true}) {
        const int32_t n = int32At(first4, swapped);
        if (n == 348 || n == 540) return size_t(n);
    }
    return 0;
}

std::string parseNiftiHeader(const uint8_t* bytes, size_t size, NiftiHeader* h) {
    if (size < 4) return "has a truncated NIfTI header";
    const bool swapped = int32At(bytes, false) != 348 && int32At(bytes, false) != 540;
    const int32_t sizeofHdr = int32At(bytes, swapped);
    if (sizeofHdr != 348 && sizeofHdr != 540) return "is not a NIfTI file (bad header size)";
    if (size < size_t(sizeofHdr)) return "has a truncated NIfTI header";
    *h = NiftiHeader{};
    h->swapped = swapped;
    if (sizeofHdr == 348) {
        h->version = 1;
        for (int n = 0; n < 8; ++n) {
            h->dim[n] = fieldAt<int16_t>(bytes + 40 + 2 * n, swapped);
            h->pixdim[n] = fieldAt<float>(bytes + 76 + 4 * n, swapped);
        }
        h->datatype = fieldAt<int16_t>(bytes + 70, swapped);
        h->bitpix = fieldAt<int16_t>(bytes + 72, swapped);
        h->voxOffset = fieldAt<float>(bytes + 108, swapped);
        h->sclSlope = fieldAt<float>(bytes + 112, swapped);
        h->sclInter = fieldAt<float>(bytes + 116, swapped);
    } else {
        h->version = 2;
        h->datatype = fieldAt<int16_t>(bytes + 12, swapped);
        h->bitpix = fieldAt<int16_t>(bytes + 14, swapped);
        for (int n = 0; n < 8; ++n) {
            h->dim[n] = fieldAt<int64_t>(bytes + 16 + 8 * n, swapped);
            h->pixdim[n] = fieldAt<double>(bytes + 104 + 8 * n, swapped);
        }
        h->voxOffset = double(fieldAt<int64_t>(bytes + 168, swapped));
        h->sclSlope = fieldAt<double>(bytes + 176, swapped);
        h->sclInter = fieldAt<double>(bytes + 184, swapped);
    }
    return "";
}

int64_t niftiVoxelBytes(const NiftiHeader& h) {
    if (h.dim[0] < 1 || h.dim[0] > 7 || h.bitpix <= 0 || h.bitpix % 8 != 0) return -1;
    constexpr int64_t kLimit = int64_t(1) << 62;
    int64_t bytes = h.bitpix / 8;
    for (int n = 1; n <= h.dim[0]; ++n) {
        const int64_t d = std::max<int64_t>(h.dim[n], 1);
        if (d > kLimit / bytes) return -1;
        bytes *= d;
    }
    return bytes;
}
