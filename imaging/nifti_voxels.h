// A NIfTI file's voxels checked against its header before anything allocates them: the header's
// spacing, an uncompressed file's length, and for a compressed file the whole gzip stream (it must
// inflate to at least the bytes the header promises, end cleanly and match its CRC-32 and length).
// Voxels of the common scalar types become the scan's HU here, without the NIfTI library: a
// compressed file's as its inflated stream is checked, an uncompressed file's read alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/nifti_header.h"
#include "imaging/scan_buffer.h"

struct NiftiVoxels {
    NiftiHeader header;
    // The scan's voxels in HU (x fastest), `count` of them, when they were converted here; empty
    // when the file is left to the NIfTI library.
    ScanBuffer hu;
    size_t count = 0;
};

// How a file's voxels become the scan without the NIfTI library, read from its header alone.
struct NiftiDirectRead {
    // uint8, int8, uint16, int16, int32, float32 or float64 with a matching bitpix, starting where
    // the header says, in a file whose magic matches its kind (single file or pair); else the
    // NIfTI library reads the file.
    bool direct = false;
    int storedBytes = 0;  // bytes per stored value
    // Bytes per voxel held beyond the scan's own while converting: a compressed file is inflated
    // whole into the scan's memory and converted in place there, so values wider than int16 need
    // the difference until the rest is given back.
    int heldBytes = 0;
};

// Checks the header of the NIfTI file `path` alone, before the NIfTI library turns it into
// matrices: "" or why its geometry cannot be read (one phrase, no file name). The header is kept
// in `header` when given.
std::string checkNiftiGeometry(const std::string& path, NiftiHeader* header = nullptr);

// Whether the voxels of `path` (whose header is `header`) are read without the NIfTI library.
NiftiDirectRead niftiDirectRead(const std::string& path, const NiftiHeader& header);

// Told, on the reading thread, how far a compressed file's values have become HU while the rest
// is still being inflated: once, where they will lie (`count` values at `hu`, kept mapped while
// `share` or the scan lives), then, in steps, that the first `values` of them are final. The
// steps stop short of `count` when the read fails, or when the stream had to be inflated again
// into other memory (the scan's values then lie elsewhere).
struct VoxelProgress {
    std::function<void(const int16_t* hu, size_t count, std::shared_ptr<const void> share)> start;
    std::function<void(size_t values)> converted;
};

// Checks the NIfTI file `path` (either file of a .hdr/.img pair may be named); "" when sound,
// else why not (one phrase, no file name). Reading compressed voxels here is what checks them, so
// with `direct` (and niftiDirectRead agreeing) the inflated stream becomes `voxels->hu`, each
// step of it converted as it lands (told to `progress` when given).
std::string checkNiftiVoxels(const std::string& path, NiftiVoxels* voxels, bool direct = false,
                             const VoxelProgress* progress = nullptr);

// After checkNiftiVoxels: reads an uncompressed file's voxels that niftiDirectRead takes straight
// into `voxels->hu`, so that they need no copy in the NIfTI library. "" when read, or when the file
// is not of that kind (then nothing is kept), else why not.
std::string readNiftiVoxelsDirectly(const std::string& path, NiftiVoxels* voxels);

// Converts `count` stored values of the header's datatype and byte order at `in` into HU at
// `out`, exactly as ITK's NIfTI reader and the scan reader's float rule make them: float values
// that are not finite become 0 (the NIfTI library's rule); scl_slope and scl_inter apply unless
// they are 1 and 0, a slope of 0 (or not a number) counting as 1 (integers become float first;
// the sum is taken in double and rounded to float); then huFromFloat. `out` may lie over `in` when
// no value is overwritten before it is read (out at or before in, values at least two bytes wide;
// or one byte wide with in - out >= count). The datatype must be one niftiDirectRead takes.
void niftiValuesToHu(const NiftiHeader& header, const uint8_t* in, int16_t* out, size_t count);
