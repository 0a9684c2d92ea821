// A NIfTI file's voxels checked against its header before anything allocates them: the header's
// spacing, an uncompressed file's length, and for a compressed file the whole gzip stream (it must
// inflate to at least the bytes the header promises, end cleanly and match its CRC-32 and length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/nifti_header.h"

struct NiftiVoxels {
    NiftiHeader header;
    // Kept for a compressed single file holding int16 voxels without scaling: the inflated
    // stream, whose voxels start `offset` bytes in (`count` of them, in the file's byte order).
    std::unique_ptr<int16_t[]> inflated;
    size_t offset = 0, count = 0;
};

// Checks the header of the NIfTI file `path` alone, before the NIfTI library turns it into
// matrices: "" or why its geometry cannot be read (one phrase, no file name).
std::string checkNiftiGeometry(const std::string& path);

// Checks the NIfTI file `path` (either file of a .hdr/.img pair may be named); "" when sound,
// else why not (one phrase, no file name). Reading compressed voxels here is what checks them, so
// the inflated stream is kept when it can become the scan as it is.
std::string checkNiftiVoxels(const std::string& path, NiftiVoxels* voxels);
