/*
 * Turns the command-line inputs into an LPS-ordered volume, with report and warning lines for the
 * user. importScan first picks a reader: a single NIfTI-named path that is not a directory goes to
 * readNifti, anything else to the DICOM series reader. It then derives an axis map from the scan's
 * direction matrix, reorients the voxels with that map and summarises the result. format and
 * orientationLine only build text for the report.
 */
#include "scan_import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "dicom_series.h"
#include "import_error.h"
#include "nifti_input.h"

namespace {

// The buffer holds 128 bytes and snprintf truncates longer text instead of overflowing it. The
// pattern always takes three doubles, so callers that need fewer pass zeros.
std::string format(const char* pattern, double a, double b, double c) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string orientationLine(const LpsAxisMap& map) {
    std::string line = "file axes i j k run toward " + describeFileAxes(map) + "; written as L P S";
    std::string changes;
    // Example: source {1,0,2} with flip[0] set gives "(reordered to jik, flipped j)". The flipped
    // name is the file axis that feeds the output axis.
    const bool reordered = map.source[0] != 0 || map.source[1] != 1 || map.source[2] != 2;
    if (reordered) {
        changes += "reordered to ";
        for (int o = 0; o < 3; ++o)
            changes += "ijk"[map.source[o]];
    }
    for (int o = 0; o < 3; ++o) {
        if (!map.flip[o]) continue;
        changes += changes.empty() ? "flipped " : ", flipped ";
        changes += "ijk"[map.source[o]];
    }
    return line + (changes.empty() ? " (as stored)" : " (" + changes + ")");
}

}  // namespace

ScanImport importScan(const std::vector<std::string>& inputs) {
    if (inputs.empty()) throw ImportError("no input given");
    std::error_code error;
    // A missing path with a NIfTI name is let through, so the NIfTI reader receives it and reports
    // the problem itself.
    if (inputs.size() == 1 && !std::filesystem::exists(inputs[0], error) &&
        !hasNiftiName(inputs[0])) {
        throw ImportError(inputs[0] + ": no such file or directory");
    }
    // Several paths, or a directory even with a NIfTI-like name, always go to the DICOM reader.
    const bool nifti = inputs.size() == 1 && hasNiftiName(inputs[0]) &&
                       !std::filesystem::is_directory(inputs[0], error);
    const ImportedScan scan = nifti ? readNifti(inputs[0]) : readDicomSeries(inputs);

    ScanImport result;
    const LpsAxisMap map = chooseLpsAxes(scanGeometry(scan.scan).direction);
    result.volume = reorientToLps(scan.scan, map);
    const LpsVolume& v = result.volume;

    result.report.push_back("read:        " + scan.source);
    result.report.push_back("voxels:      " + std::to_string(v.dims[0]) + " x " +
                            std::to_string(v.dims[1]) + " x " + std::to_string(v.dims[2]) +
                            " (x to the left, y to the back, z to the head)");
    result.report.push_back(
        format("spacing:     %.4g x %.4g x %.4g mm", v.spacing[0], v.spacing[1], v.spacing[2]));
    result.report.push_back("orientation: " + orientationLine(map));
    // Both extremes come from one pass over the reoriented samples.
    const auto range = std::minmax_element(v.hu.begin(), v.hu.end());
    result.report.push_back("HU range:    " + std::to_string(*range.first) + " .. " +
                            std::to_string(*range.second));

    // The reader's own warnings come first, followed by those derived here.
    result.warnings = scan.warnings;
    // Obliquity of up to 0.1 degrees counts as none and adds no warning.
    if (map.obliqueDegrees > 0.1) {
        result.warnings.push_back(
            format("oblique by up to %.1f degrees: axes mapped to the nearest patient axes, "
                   "without resampling",
                   map.obliqueDegrees, 0, 0));
    }
    if (scan.counts.clamped > 0) {
        result.warnings.push_back(std::to_string(scan.counts.clamped) +
                                  " voxels lay outside -32768..32767 and were clamped");
    }
    if (scan.counts.notANumber > 0) {
        result.warnings.push_back(std::to_string(scan.counts.notANumber) +
                                  " voxels were NaN and were written as -1024 (air)");
    }
    return result;
}
