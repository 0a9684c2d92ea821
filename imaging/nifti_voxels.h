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
    // Kept for a single file holding int16 voxels without scaling: the voxels as stored, in the
    // file's byte order, `count` of them starting `offset` bytes into the buffer (a compressed
    // file's whole inflated stream, or an uncompressed file's voxels read alone).
    std::unique_ptr<int16_t[]> stored;
    size_t offset = 0, count = 0;
};

// Checks the header of the NIfTI file `path` alone, before the NIfTI library turns it into
// matrices: "" or why its geometry cannot be read (one phrase, no file name).
std::string checkNiftiGeometry(const std::string& path);

// Checks the NIfTI file `path` (either file of a .hdr/.img pair may be named); "" when sound,
// else why not (one phrase, no file name). Reading compressed voxels here is what checks them, so
// the inflated stream is kept when it can become the scan as it is.
std::string checkNiftiVoxels(const std::string& path, NiftiVoxels* voxels);

// After checkNiftiVoxels: reads an uncompressed single file's int16 voxels stored without scaling
// straight into `voxels->stored`, so that they need no second copy in the NIfTI library. "" when
// read, or when the file is not of that kind (then nothing is kept), else why not.
std::string readStoredNiftiVoxels(const std::string& path, NiftiVoxels* voxels);
