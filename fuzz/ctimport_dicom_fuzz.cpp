// The import tool on a hostile DICOM file (one slice).
#include "fuzz/scan_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::importHostileScan("slice.dcm", data, size);
}
