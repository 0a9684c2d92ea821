// The scan reader on a hostile NIfTI file: compressed when the bytes start as gzip does.
#include "fuzz/scan_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string name = gzip ? "scan.nii.gz" : "scan.nii";
    return fuzz::readHostileScan(name, name, data, size);
}
