// The import tool on one hostile input file, shared by the targets of each
// scan format: the file is written under a name whose ending picks the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "tools/ctimport/import_error.h"
#include "tools/ctimport/scan_import.h"

namespace fuzz {

inline int importHostileScan(const char* fileName, const uint8_t* data, size_t size) {
    enterScratchDirectory();
    writeFile(fileName, data, size);
    try {
        const ScanImport scan = importScan({fileName});
        const LpsVolume& v = scan.volume;
        require(static_cast<int64_t>(v.hu.size()) ==
                    static_cast<int64_t>(v.dims[0]) * v.dims[1] * v.dims[2],
                "one value per voxel");
    } catch (const std::exception&) {
        // A one-line refusal is the expected answer to a broken file.
    }
    return 0;
}

}  // namespace fuzz
