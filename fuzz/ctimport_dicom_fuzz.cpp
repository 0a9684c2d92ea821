// The import tool on a hostile DICOM file (one slice).
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "tools/ctimport/import_error.h"
#include "tools/ctimport/scan_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    fuzz::writeFile("slice.dcm", data, size);
    try {
        const ScanImport scan = importScan({"slice.dcm"});
        const LpsVolume& v = scan.volume;
        fuzz::require(static_cast<int64_t>(v.hu.size()) ==
                          static_cast<int64_t>(v.dims[0]) * v.dims[1] * v.dims[2],
                      "one value per voxel");
    } catch (const std::exception&) {
        // A one-line refusal is the expected answer to a broken file.
    }
    return 0;
}
