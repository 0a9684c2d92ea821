// Times reading one DICOM series directory: the checks alone (every file screened, the series
// and slice positions checked, no pixels read), readScan (the files decoded on the worker
// threads) and readScanThroughLibrary (ITK's series reader, file after file), taken in turn;
// checks that both reads give the same geometry and voxels. Medians of REPEATS runs.
// Usage: dicom_read_bench DIR [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/scan_reader.h"
#include "platform/threads.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool sameScan(const Scan& a, const Scan& b) {
    const ScanGeometry g = scanGeometry(a), h = scanGeometry(b);
    for (int r = 0; r < 3; ++r) {
        if (g.size[r] != h.size[r] || g.spacing[r] != h.spacing[r] || g.origin[r] != h.origin[r])
            return false;
        for (int c = 0; c < 3; ++c)
            if (g.direction[r][c] != h.direction[r][c]) return false;
    }
    const size_t count = size_t(g.size[0]) * size_t(g.size[1]) * size_t(g.size[2]);
    return std::memcmp(a.image->GetBufferPointer(), b.image->GetBufferPointer(),
                       count * sizeof(int16_t)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dicom_read_bench DIR [REPEATS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> checks, parallel, plain, ratio;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        const ScanResult checked = readScan(dir, nullptr, true);
        auto t1 = std::chrono::steady_clock::now();
        const ScanResult fast = readScan(dir);
        auto t2 = std::chrono::steady_clock::now();
        const ScanResult slow = readScanThroughLibrary(dir);
        auto t3 = std::chrono::steady_clock::now();
        for (const ScanResult* s : {&checked, &fast, &slow})
            if (!s->ok()) {
                std::fprintf(stderr, "%s\n", s->error.c_str());
                return 1;
            }
        if (!sameScan(fast.scan, slow.scan)) {
            std::fprintf(stderr, "%s: the parallel read differs from the series reader's\n",
                         dir.c_str());
            return 1;
        }
        checks.push_back(std::chrono::duration<double>(t1 - t0).count());
        parallel.push_back(std::chrono::duration<double>(t2 - t1).count());
        plain.push_back(std::chrono::duration<double>(t3 - t2).count());
        ratio.push_back(plain.back() / parallel.back());
    }
    std::printf(
        "%s: checks alone %.3f s; readScan on %d threads %.3f s; series reader %.3f s; "
        "%.2fx (medians of %d, same voxels and geometry)\n",
        dir.c_str(), median(checks), platform::workerCount(), median(parallel), median(plain),
        median(ratio), repeats);
    return 0;
}
