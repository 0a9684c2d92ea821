// The scan reader on one hostile input, as locate reads it: a file, or a directory holding the
// input as its only DICOM file. A read that succeeds must give a sound scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "imaging/scan_reader.h"

namespace fuzz {

inline int readHostileScan(const std::string& file, const std::string& readPath,
                           const uint8_t* data, size_t size) {
    enterScratchDirectory();
    std::error_code ignored;
    std::filesystem::remove_all("series", ignored);
    std::filesystem::remove("scan.nii", ignored);
    std::filesystem::remove("scan.nii.gz", ignored);
    const auto parent = std::filesystem::path(file).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    writeFile(file, data, size);
    const ScanResult read = readScan(readPath);
    if (read.ok()) {
        require(read.scan.image != nullptr, "a scan on success");
        const ScanGeometry g = scanGeometry(read.scan);
        require(checkGeometry(g).empty(), "a sound geometry");
        require(read.scan.image->GetBufferPointer() != nullptr, "voxels");
    } else {
        require(read.error.find('\n') == std::string::npos, "a one-line refusal");
        require(read.error.rfind(readPath + ": ", 0) == 0, "the refusal names the path");
    }
    return 0;
}

}  // namespace fuzz
