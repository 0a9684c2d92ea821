#include "imaging/scan_check.h"

#include "imaging/scan_reader.h"

std::string checkScanHeader(const std::string& path) {
    // Reading stops once the header has passed: the admission below ends it with this reason.
    static const std::string kPassed = "header passed; voxels not read";
    const ScanResult read = readScan(path, [](const ScanExtent& extent) -> std::string {
        const std::string fault = checkGeometry(extent.geometry);
        return fault.empty() ? kPassed : fault;
    });
    if (read.ok()) return "";
    const std::string tail = ": " + kPassed;
    if (read.error.size() >= tail.size() &&
        read.error.compare(read.error.size() - tail.size(), tail.size(), tail) == 0)
        return "";
    return read.error;
}
