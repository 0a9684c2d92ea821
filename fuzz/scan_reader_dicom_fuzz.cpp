// The scan reader on a directory whose one DICOM file is hostile.
#include "fuzz/scan_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::readHostileScan("series/slice.dcm", "series", data, size);
}
