// A DICOM file checked against itself before the DICOM library reads it: every element's length
// must lie inside the file, and the pixel data actually present must hold the rows x columns x
// frames x samples x bits allocated its header gives (or, encapsulated, one fragment per frame).
// Sizes beyond what CT uses are refused, so that no hostile header makes the reader allocate
// gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest image accepted: rows and columns each, and frames per file.
constexpr uint32_t kDicomMaxInPlane = 4096;
constexpr uint32_t kDicomMaxFrames = 10000;

struct DicomImageFacts {
    uint32_t rows = 0, columns = 0, frames = 1, bitsAllocated = 0, samples = 1;
    bool hasPixelData = false;
    bool encapsulated = false;  // compressed pixel data in fragments (undefined length)
    bool unchecked = false;     // deflated data set: the elements cannot be walked here
    uint64_t pixelBytes = 0;    // the pixel data element's length (native data)
    uint64_t fragments = 0;     // encapsulated: fragments after the offset table
    std::string pixelSpacing;   // PixelSpacing as stored ("" when absent)
};

// Walks the top-level data set in `bytes` (the file's whole content) up to the pixel data; ""
// or why the file cannot be sound (one phrase, no file name).
std::string inspectDicom(const uint8_t* bytes, size_t size, DicomImageFacts* facts);

// `inspectDicom` on the file, then the image's size against its pixel data and the limits.
std::string checkDicomImageFile(const std::string& path, DicomImageFacts* facts);

// Every file of a series checked, and all of one size: "" or the fault, naming the file.
std::string checkDicomSeriesFiles(const std::vector<std::string>& files);

// The files of a directory the DICOM library may be shown (it stops the process on some
// malformed files, even on a few bytes of text): those with the "DICM" mark, each walked, and
// those without it whose walk from their first byte finds a sound data set starting with group
// 0002 or 0008. `skipped` counts the others (subdirectories are not looked into). "" or the fault
// of a marked file, naming it.
std::string screenDicomDirectory(const std::string& dir, std::vector<std::string>* accepted,
                                 size_t* skipped);
