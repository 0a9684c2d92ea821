#include "locator/locate_scan.h"

#include <cmath>
#include <cstdio>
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

bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome) {
    const int64_t start = platform::elapsedMilliseconds();
    LocateResult& r = outcome.result;
    r = LocateResult();
    r.scanId = id;
    r.scan = path;
    r.seed = seed;
    r.landmark = model.info.landmark;
    r.modelFingerprint = model.fingerprint;

    ScanResult read = readScan(path);
    if (!read.ok()) return failed(outcome, read.error);
    const Scan& scan = read.scan;
    r.readSeconds = secondsSince(start);

    const GridPlacementResult placed = placeOnGrid(scan, model.grid);
    if (!placed.ok()) return failed(outcome, path + ": " + placed.error);
    const GridPlacement& whole = placed.placement;
    const std::vector<GridWindow> windows = chooseWindows(whole.dimZ);
    for (int a = 0; a < 3; ++a)
        r.gridSpacing[a] = whole.grid.spacing[a];

    bool found = false;
    Detection best;
    GridPlacement bestPlacement;
    GridWindow bestWindow;
    double resampleSeconds = 0.0, detectSeconds = 0.0;
    try {
        for (const GridWindow& w : windows) {
            GridPlacement sub = whole;
            sub.origin[2] = whole.origin[2] + w.firstSlice * whole.grid.spacing[2];
            sub.dimZ = w.sliceCount;
            int64_t t = platform::elapsedMilliseconds();
            ResampleResult grid = resampleToGrid(scan, sub);
            if (!grid.ok()) return failed(outcome, path + ": " + grid.error);
            resampleSeconds += secondsSince(t);
            t = platform::elapsedMilliseconds();
            const Detection d = detectLandmark(model.search, grid.voxels.data(), sub.grid.dimX,
                                               sub.grid.dimY, sub.dimZ, seed);
            detectSeconds += secondsSince(t);
            // Windows are tried bottom to top; a later one wins only when strictly better.
            if (d.tree >= 0 && (!found || d.variance < best.variance)) {
                found = true;
                best = d;
                bestPlacement = sub;
                bestWindow = w;
                if (options.keepWindow) {
                    outcome.window = std::move(grid.voxels);
                    outcome.windowDims[0] = sub.grid.dimX;
                    outcome.windowDims[1] = sub.grid.dimY;
                    outcome.windowDims[2] = sub.dimZ;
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
    r.totalSeconds = secondsSince(start);
    r.ok = true;
    return true;
}
