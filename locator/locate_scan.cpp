#include "locator/locate_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "detector/tree_load.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan_reader.h"
#include "platform/clock.h"

namespace {

// FNV-1a over the bytes of every file in turn.
bool fingerprintFiles(const std::vector<std::string>& paths, std::string& fingerprint,
                      std::string& error) {
    uint64_t h = 14695981039346656037ull;
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = path + ": cannot open";
            return false;
        }
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            for (std::streamsize i = 0; i < got; ++i) {
                h ^= static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
                h *= 1099511628211ull;
            }
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    fingerprint = text;
    return true;
}

double secondsSince(int64_t startMs) {
    return (platform::elapsedMilliseconds() - startMs) / 1000.0;
}

bool failed(LocateOutcome& outcome, const std::string& error) {
    outcome.result.ok = false;
    outcome.result.error = error;
    return false;
}

}  // namespace

bool loadLocateModel(const std::string& dir, LocateModel& model, std::string& error) {
    const ModelDir loaded = loadModelDir(dir);
    if (!loaded.ok()) {
        error = loaded.error;
        return false;
    }
    model.dir = dir;
    model.info = loaded.info;
    model.grid.spacing[0] = loaded.info.spacing[0];
    model.grid.spacing[1] = loaded.info.spacing[1];
    model.grid.spacing[2] = loaded.info.spacing[2];
    model.grid.dimX = loaded.info.canvas[0];
    model.grid.dimY = loaded.info.canvas[1];
    std::array<TreeFilePaths, 2> files;
    files[0] = {loaded.tree0, loaded.tree0Size};
    files[1] = {loaded.tree1, loaded.tree1Size};
    error = loadTrees(model.search, files);
    if (!error.empty()) return false;
    return fingerprintFiles(
        {dir + "/model.json", files[0].tree, files[0].size, files[1].tree, files[1].size},
        model.fingerprint, error);
}

Vec3 calibrationCorrection(const ModelInfo& info) {
    Vec3 c{0.0, 0.0, 0.0};
    if (!info.calibration || !info.calibration->offsetLpsMm || !info.calibration->applied ||
        !*info.calibration->applied)
        return c;
    for (int a = 0; a < 3; ++a)
        c[a] = (*info.calibration->offsetLpsMm)[a];
    return c;
}

namespace {

GridPlacement windowPlacement(const GridPlacement& whole, const GridWindow& w) {
    GridPlacement sub = whole;
    sub.origin[2] = whole.origin[2] + w.firstSlice * whole.grid.spacing[2];
    sub.dimZ = w.sliceCount;
    return sub;
}

bool sameGrid(const ModelGrid& a, const ModelGrid& b) {
    return a.spacing[0] == b.spacing[0] && a.spacing[1] == b.spacing[1] &&
           a.spacing[2] == b.spacing[2] && a.dimX == b.dimX && a.dimY == b.dimY;
}

// Places the read scan on grid and resamples its first window.
void placeAndResample(PreparedScan& p, const ModelGrid& grid) {
    p.grid = grid;
    p.resampleSeconds = 0.0;
    p.firstWindow = ResampleResult();
    const GridPlacementResult placed = placeOnGrid(p.scan, grid);
    if (!placed.ok()) {
        p.error = p.path + ": " + placed.error;
        return;
    }
    p.whole = placed.placement;
    p.windows = chooseWindows(p.whole.dimZ);
    if (p.windows.empty()) return;
    const int64_t t = platform::elapsedMilliseconds();
    p.firstWindow = resampleToGrid(p.scan, windowPlacement(p.whole, p.windows[0]));
    if (!p.firstWindow.ok()) p.error = p.path + ": " + p.firstWindow.error;
    p.resampleSeconds = secondsSince(t);
}

}  // namespace

namespace {

// For tests of a batch that a scan stops: LOCATE_TEST_ABORT_SCAN names the end of a scan path
// whose reading aborts the process, as a library's failed assertion would.
void abortWhenTestSaysSo(const std::string& path) {
    const char* victim = std::getenv("LOCATE_TEST_ABORT_SCAN");
    if (!victim || !*victim) return;
    const size_t n = std::strlen(victim);
    if (path.size() >= n && path.compare(path.size() - n, n, victim) == 0) std::abort();
}

}  // namespace

PreparedScan prepareScan(const ModelGrid& grid, const std::string& path) {
    PreparedScan p;
    p.path = path;
    abortWhenTestSaysSo(path);
    try {
        const int64_t start = platform::elapsedMilliseconds();
        ScanResult read = readScan(path);
        if (!read.ok()) {
            p.error = read.error;
            return p;
        }
        p.scan = read.scan;
        p.readSeconds = secondsSince(start);
        placeAndResample(p, grid);
    } catch (const std::bad_alloc&) {
        p.error = path + ": out of memory while reading or resampling";
    }
    return p;
}

WindowPlanes planesThrough(const std::vector<int16_t>& window, int32_t nx, int32_t ny, int32_t nz,
                           const std::array<int32_t, 3>& at) {
    WindowPlanes p;
    if (nx <= 0 || ny <= 0 || nz <= 0 || window.size() != static_cast<size_t>(nx) * ny * nz)
        return p;
    p.dims = {nx, ny, nz};
    p.at = {std::clamp(at[0], 0, nx - 1), std::clamp(at[1], 0, ny - 1),
            std::clamp(at[2], 0, nz - 1)};
    auto v = [&](int i, int j, int k) {
        return window[(static_cast<size_t>(k) * ny + j) * nx + i];
    };
    p.axial.resize(static_cast<size_t>(ny) * nx);
    p.coronal.resize(static_cast<size_t>(nz) * nx);
    p.sagittal.resize(static_cast<size_t>(nz) * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            p.axial[static_cast<size_t>(j) * nx + i] = v(i, j, p.at[2]);
    for (int k = 0; k < nz; ++k) {
        for (int i = 0; i < nx; ++i)
            p.coronal[static_cast<size_t>(k) * nx + i] = v(i, p.at[1], k);
        for (int j = 0; j < ny; ++j)
            p.sagittal[static_cast<size_t>(k) * ny + j] = v(p.at[0], j, k);
    }
    return p;
}

bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome) {
    PreparedScan prepared = prepareScan(model.grid, path);
    return locatePrepared(model, id, prepared, seed, options, outcome);
}

bool locatePrepared(LocateModel& model, const std::string& id, PreparedScan& prepared,
                    uint32_t seed, const LocateOptions& options, LocateOutcome& outcome) {
    const int64_t start = platform::elapsedMilliseconds();
    const std::string& path = prepared.path;
    LocateResult& r = outcome.result;
    r = LocateResult();
    r.scanId = id;
    r.scan = path;
    r.seed = seed;
    r.landmark = model.info.landmark;
    r.modelFingerprint = model.fingerprint;

    if (!prepared.ok()) return failed(outcome, prepared.error);
    if (!sameGrid(prepared.grid, model.grid)) {  // prepared for another model's grid
        try {
            placeAndResample(prepared, model.grid);
        } catch (const std::bad_alloc&) {
            prepared.error = path + ": out of memory while resampling";
        }
        if (!prepared.ok()) return failed(outcome, prepared.error);
    }
    const Scan& scan = prepared.scan;
    r.readSeconds = prepared.readSeconds;
    const GridPlacement& whole = prepared.whole;
    const std::vector<GridWindow>& windows = prepared.windows;
    for (int a = 0; a < 3; ++a)
        r.gridSpacing[a] = whole.grid.spacing[a];

    bool found = false;
    bool keptFirst = false;
    std::vector<int16_t> kept;
    std::array<int32_t, 3> keptDims{};
    Detection best;
    GridPlacement bestPlacement;
    GridWindow bestWindow;
    double resampleSeconds = prepared.resampleSeconds, detectSeconds = 0.0;
    try {
        for (size_t n = 0; n < windows.size(); ++n) {
            const GridWindow& w = windows[n];
            const GridPlacement sub = windowPlacement(whole, w);
            ResampleResult resampled;
            if (n > 0) {
                const int64_t t = platform::elapsedMilliseconds();
                resampled = resampleToGrid(scan, sub);
                resampleSeconds += secondsSince(t);
            }
            const ResampleResult& grid = n == 0 ? prepared.firstWindow : resampled;
            if (!grid.ok()) return failed(outcome, path + ": " + grid.error);
            const int64_t t = platform::elapsedMilliseconds();
            const Detection d = detectLandmark(model.search, grid.voxels.data(), sub.grid.dimX,
                                               sub.grid.dimY, sub.dimZ, seed);
            detectSeconds += secondsSince(t);
            // Windows are tried bottom to top; a later one wins only when strictly better.
            if (d.tree >= 0 && (!found || d.variance < best.variance)) {
                found = true;
                best = d;
                bestPlacement = sub;
                bestWindow = w;
                if (options.keepWindow || options.keepPlanes) {
                    // The first window stays in prepared; a later one is kept here.
                    keptFirst = n == 0;
                    kept = n == 0 ? std::vector<int16_t>() : std::move(resampled.voxels);
                    keptDims = {sub.grid.dimX, sub.grid.dimY, sub.dimZ};
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return failed(outcome, path + ": out of memory while resampling or detecting");
    }
    if (!found) return failed(outcome, path + ": the model's trees gave no position");
    r.resampleSeconds = resampleSeconds;
    r.detectSeconds = detectSeconds;

    const Point raw = gridToPhysical(bestPlacement, best.pos.x, best.pos.y, best.pos.z);
    r.rawPositionLps = {raw.x, raw.y, raw.z};
    const Vec3 correction = options.calibrate ? calibrationCorrection(model.info) : Vec3{0, 0, 0};
    r.calibrationApplied = correction[0] != 0.0 || correction[1] != 0.0 || correction[2] != 0.0;
    for (int a = 0; a < 3; ++a)
        r.positionLps[a] = r.rawPositionLps[a] + correction[a];
    const ContinuousIndex index =
        physicalToScanIndex(scan, Point{r.positionLps[0], r.positionLps[1], r.positionLps[2]});
    r.voxelIndex = {index.i, index.j, index.k};
    for (int a = 0; a < 3; ++a)
        r.voxelIndexRounded[a] = std::llround(r.voxelIndex[a]);
    r.variance = best.variance;
    r.windowFirstSlice = bestWindow.firstSlice;
    r.windowSlices = bestWindow.sliceCount;
    r.gridPosition = {best.pos.x, best.pos.y, best.pos.z};
    const std::vector<int16_t>& window = keptFirst ? prepared.firstWindow.voxels : kept;
    if (options.keepPlanes)
        outcome.planes =
            planesThrough(window, keptDims[0], keptDims[1], keptDims[2], r.gridPosition);
    if (options.keepWindow) {
        outcome.window = keptFirst ? window : std::move(kept);
        for (int a = 0; a < 3; ++a)
            outcome.windowDims[a] = keptDims[a];
    }
    r.totalSeconds = prepared.readSeconds + prepared.resampleSeconds + secondsSince(start);
    r.ok = true;
    return true;
}
