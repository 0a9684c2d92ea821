// Times reading and resampling a 512 x 512 x 220 CT-like scan onto a 0.8 x 0.8 x 1.25 mm model
// grid, and reports the peak memory. Usage: imaging_measure WORKDIR [SCAN [RUNS]]: with SCAN,
// that scan instead of a generated one, resampled RUNS times (default 1) and the median told.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan_reader.h"
#include "imaging/scan_writer.h"

namespace {

// Measures with the monotonic steady clock, so changes to the wall clock do not distort the
// timings.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count prints the usage and exits with 2; read or write errors exit with 1.
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: imaging_measure WORKDIR [SCAN [RUNS]]\n");
        return 2;
    }
    const std::string path = argc > 2 ? argv[2] : std::string(argv[1]) + "/measure_scan.nii.gz";
    // atoi gives 0 for a non-numeric count, which the max turns into one run.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    // Only without a SCAN argument is a scan generated and written to WORKDIR, so the read below
    // is timed from a file in either case.
    if (argc == 2) {
        ScanGeometry g;
        g.size[0] = 512;
        g.size[1] = 512;
        g.size[2] = 220;
        g.spacing[0] = 0.7;
        g.spacing[1] = 0.7;
        g.spacing[2] = 1.25;
        g.origin[0] = -179.0;
        g.origin[1] = -150.0;
        g.origin[2] = -300.0;
        std::vector<int16_t> voxels(size_t(512) * 512 * 220);
        for (size_t n = 0; n < voxels.size(); ++n)
            voxels[n] = int16_t(int(n % 512) * 3 - int(n / 512 % 512) * 2 + int(n / 262144) - 900);
        ScanResult made = makeScan(std::move(voxels), g);
        const std::string error = made.ok() ? writeScan(made.scan, path) : made.error;
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    // The read is timed alone, before any resampling.
    auto start = std::chrono::steady_clock::now();
    ScanResult read = readScan(path);
    if (!read.ok()) {
        std::fprintf(stderr, "%s\n", read.error.c_str());
        return 1;
    }
    std::printf("read %s: %.3f s\n", path.c_str(), secondsSince(start));
    ModelGrid grid;
    grid.spacing[0] = 0.8;
    grid.spacing[1] = 0.8;
    grid.spacing[2] = 1.25;
    const GridPlacement placement = placeOnGrid(read.scan, grid).placement;
    ResampleResult resampled;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        start = std::chrono::steady_clock::now();
        resampled = resampleToGrid(read.scan, placement);
        seconds.push_back(secondsSince(start));
    }
    // After sorting, the middle element is the median; for an even count it is the upper of the
    // two middle values, e.g. index 2 of 4.
    std::sort(seconds.begin(), seconds.end());
    std::printf("resample to 512 x 512 x %d: %.3f s (median of %d)\n", placement.dimZ,
                seconds[seconds.size() / 2], runs);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes.
    std::printf("peak RSS: %ld MB\n", usage.ru_maxrss / 1024);
    return resampled.ok() ? 0 : 1;
}
