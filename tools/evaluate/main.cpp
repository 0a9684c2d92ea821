// evaluate: runs the detector on volumes with known landmarks and reports how far
// its landmarks lie from the true ones.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/evaluate/detector_run.h"
#include "tools/evaluate/error_stats.h"
#include "tools/toolio/volume_list.h"

#ifndef LANDMARK_FERROWIN_PATH
// A build can define this macro to change the default. A name without '/' is looked up in PATH
// when the detector starts.
#define LANDMARK_FERROWIN_PATH "ferrowin"
#endif

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: evaluate LIST [--ferrowin PATH] [--trees DIR]\n"
                 "LIST holds lines \"size_file voxel_file x y z\" (paths relative to the list,\n"
                 "x y z the true landmark). Each volume is run through the detector in a\n"
                 "working directory of its own, with the trees h00.bin, h00_size.bin, h01.bin\n"
                 "and h01_size.bin of DIR (default: the current directory) and without its\n"
                 "viewer. Prints the found and true landmark and the Euclidean error in voxels\n"
                 "of every volume, then the mean, median, 90th percentile and maximum error and\n"
                 "how many errors are at most 5 and at most 10 voxels. Percentiles interpolate\n"
                 "linearly between the sorted errors. Exits with status 1 if any run failed.\n"
                 "Default detector: %s\n",
                 LANDMARK_FERROWIN_PATH);
}

std::string triple(int32_t x, int32_t y, int32_t z) {
    char text[64];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", x, y, z);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The trees directory defaults to "." (the current directory).
    DetectorRun run{LANDMARK_FERROWIN_PATH, "."};
    std::string listPath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        // An option needs a following non-empty value. A trailing "--trees", or one followed by
        // "", falls to the error branch. Repeating an option is allowed, and the last value wins.
        if ((a == "--ferrowin" || a == "--trees") && i + 1 < argc && argv[i + 1][0] != '\0') {
            (a == "--ferrowin" ? run.ferrowin : run.treesDir) = argv[++i];
        } else if (a[0] != '-' && listPath.empty()) {
            listPath = a;
        } else {
            std::fprintf(stderr, "evaluate: unexpected argument \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // Usage errors exit with status 2. Failures in reading the list or running the detector exit
    // with status 1.
    if (listPath.empty()) {
        printUsage(stderr);
        return 2;
    }

    std::vector<VolumeListEntry> entries;
    std::string error;
    if (!readVolumeList(listPath, entries, error)) {
        std::fprintf(stderr, "evaluate: %s\n", error.c_str());
        return 1;
    }
    if (entries.empty()) {
        std::fprintf(stderr, "evaluate: %s lists no volumes\n", listPath.c_str());
        return 1;
    }

    // The header's column widths match the row formats below. Longer paths only push the later
    // columns to the right.
    std::printf("%3s  %-36s %-18s %-18s %8s %7s\n", "#", "volume", "found", "true", "error",
                "time");
    std::vector<double> errors;
    std::vector<std::string> failures;
    for (size_t i = 0; i < entries.size(); ++i) {
        const VolumeListEntry& e = entries[i];
        DetectorResult found;
        std::string truth = triple(e.x, e.y, e.z);
        // A failed run prints "-" as its found landmark and adds nothing to errors, so the
        // statistics cover successful runs only. error is overwritten only when a run fails.
        if (!runDetector(run, e.sizePath, e.voxelPath, found, error)) {
            std::printf("%3zu  %-36s %-18s %-18s FAILED: %s\n", i + 1, e.voxelPath.c_str(), "-",
                        truth.c_str(), error.c_str());
            failures.push_back("volume " + std::to_string(i + 1) + " (" + listPath + ":" +
                               std::to_string(e.line) + ", " + e.voxelPath + "): " + error);
        } else {
            // The coordinates become doubles before subtracting, so int32 differences cannot
            // overflow. Example: found (10, 20, 30) and true (13, 24, 30) give sqrt(9 + 16 + 0) =
            // 5.00.
            double dx = double(found.x) - e.x, dy = double(found.y) - e.y,
                   dz = double(found.z) - e.z;
            double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            errors.push_back(distance);
            std::printf("%3zu  %-36s %-18s %-18s %8.2f %6.1fs\n", i + 1, e.voxelPath.c_str(),
                        triple(found.x, found.y, found.z).c_str(), truth.c_str(), distance,
                        found.seconds);
        }
        // stdout is flushed after every volume, so progress shows even when it goes to a pipe or a
        // file.
        std::fflush(stdout);
    }

    ErrorSummary s = summariseErrors(errors);
    std::printf("\n");
    // When every run failed, no summary is printed, only the failure list.
    if (s.count > 0) {
        std::printf("volumes evaluated: %d\n", s.count);
        std::printf(
            "error in voxels:   mean %.2f  median %.2f  90th percentile %.2f  maximum %.2f\n",
            s.mean, s.median, s.percentile90, s.maximum);
        std::printf("within 5 voxels:   %d of %d\n", s.within5, s.count);
        std::printf("within 10 voxels:  %d of %d\n", s.within10, s.count);
    }
    // Failures are repeated on stderr after the summary. Each names the list file and line, so the
    // entry can be found.
    if (!failures.empty()) {
        std::fprintf(stderr, "evaluate: %zu of %zu runs failed:\n", failures.size(),
                     entries.size());
        for (const std::string& f : failures)
            std::fprintf(stderr, "  %s\n", f.c_str());
        return 1;
    }
    return 0;
}
