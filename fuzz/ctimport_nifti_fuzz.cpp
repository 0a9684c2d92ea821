// The import tool on a hostile single-file NIfTI-1 volume (header and data).
#include "fuzz/scan_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::importHostileScan("scan.nii", data, size);
}
