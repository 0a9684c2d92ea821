/*
 * Reads the scan in check-only mode, with no admission test, and returns only its error.
 */
#include "imaging/scan_check.h"

#include "imaging/scan_reader.h"

std::string checkScanHeader(const std::string& path) {
    return readScan(path, nullptr, true).error;
}
