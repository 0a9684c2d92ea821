// The fields of a NIfTI-1 or NIfTI-2 header that say where the voxels lie and how many bytes
// they take, read from the header's bytes in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NiftiHeader {
    int version = 1;       // 1 (348-byte header) or 2 (540-byte header)
    bool swapped = false;  // stored in the other byte order than this machine's
    int64_t dim[8] = {};
    double pixdim[8] = {};
    int16_t datatype = 0, bitpix = 0;
    double voxOffset = 0.0;
    double sclSlope = 0.0, sclInter = 0.0;
    int32_t qformCode = 0, sformCode = 0;
    double quatern[3] = {}, qoffset[3] = {};
    double srow[3][4] = {};
    char magic[4] = {};  // "n+1" / "n+2" for a single file, "ni1" / "ni2" for a pair
};

// Bytes a header needs (348 for NIfTI-1, 540 for NIfTI-2), from its first four bytes; 0 when
// they are neither.
size_t niftiHeaderSize(const uint8_t* first4);

// Reads the header in `bytes` ("" or why it is not a NIfTI header).
std::string parseNiftiHeader(const uint8_t* bytes, size_t size, NiftiHeader* header);

// Why the header's geometry cannot be turned into a matrix ("" when it can): a spacing, or an
// entry of the quaternion or affine in use, that is not a number or beyond 1e12 (the NIfTI
// library's matrix code stops the process on those), or an affine step beyond 1e5 mm.
std::string niftiGeometryFault(const NiftiHeader& header);

// The bytes of the voxels the header promises (dimensions 1..dim[0], a dimension below 1
// counting as 1; a voxel as large as its datatype, else bitpix), or -1 when they would exceed
// 2^62 or dim[0] and the voxel size make no sense.
int64_t niftiVoxelBytes(const NiftiHeader& header);
