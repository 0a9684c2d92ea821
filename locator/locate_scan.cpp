#include "locator/locate_scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "detector/tree_load.h"
#include "imaging/body_centre.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan_reader.h"
#include "imaging/slice_progress.h"
#include "locator/scan_jobs.h"
#include "locator/verdict.h"
#include "platform/clock.h"
#include "platform/fnv1a.h"
#include "platform/threads.h"

namespace {

// FNV-1a over the bytes of every file in turn.
bool fingerprintFiles(const std::vector<std::string>& paths, std::string& fingerprint,
                      std::string& error) {
    uint64_t h = platform::kFnv1aOffsetBasis;
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = path + ": cannot open";
            return false;
        }
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            h = platform::fnv1a(h, buffer.data(), static_cast<size_t>(in.gcount()));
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
    model.landmarks.clear();
    std::vector<std::string> fingerprinted{dir + "/model.json"};
    for (size_t i = 0; i < loaded.trees.size(); ++i) {
        const TreeFiles& t = loaded.trees[i];
        std::array<TreeFilePaths, 2> files;
        files[0] = {t.tree0, t.tree0Size};
        files[1] = {t.tree1, t.tree1Size};
        LandmarkSearch landmark;
        landmark.info = loaded.info.landmarks[i];
        error = loadTrees(landmark.search, files);
        if (!error.empty()) return false;
        for (const std::string* path : {&t.tree0, &t.tree0Size, &t.tree1, &t.tree1Size})
            fingerprinted.push_back(*path);
        if (landmark.info.fineStage) {
            const TreeFiles& f = loaded.fineTrees[i];
            files[0] = {f.tree0, f.tree0Size};
            files[1] = {f.tree1, f.tree1Size};
            error = loadTrees(landmark.fine, files);
            if (!error.empty()) return false;
            for (const std::string* path : {&f.tree0, &f.tree0Size, &f.tree1, &f.tree1Size})
                fingerprinted.push_back(*path);
        }
        model.landmarks.push_back(std::move(landmark));
    }
    return fingerprintFiles(fingerprinted, model.fingerprint, error);
}

bool selectLandmarks(LocateModel& model, const std::vector<std::string>& names,
                     std::string& error) {
    if (names.empty()) return true;
    for (const std::string& name : names) {
        bool known = false;
        for (const LandmarkSearch& l : model.landmarks)
            known = known || l.info.name == name;
        if (!known) {
            std::string all;
            for (const LandmarkSearch& l : model.landmarks)
                all += (all.empty() ? "" : ", ") + l.info.name;
            error = model.dir + ": the model has no landmark \"" + name + "\" (it has " + all + ")";
            return false;
        }
    }
    std::vector<LandmarkSearch> kept;
    for (LandmarkSearch& l : model.landmarks)
        if (std::find(names.begin(), names.end(), l.info.name) != names.end())
            kept.push_back(std::move(l));
    model.landmarks = std::move(kept);
    return true;
}

Vec3 calibrationCorrection(const ModelInfo& info) {
    LandmarkInfo l;
    l.calibration = info.calibration;
    return calibrationCorrection(l);
}

Vec3 calibrationCorrection(const LandmarkInfo& landmark) {
    Vec3 c{0.0, 0.0, 0.0};
    const std::optional<CalibrationInfo>& cal = landmark.calibration;
    if (!cal || !cal->offsetLpsMm || !cal->applied || !*cal->applied) return c;
    for (int a = 0; a < 3; ++a)
        c[a] = (*cal->offsetLpsMm)[a];
    return c;
}

uint32_t landmarkSeed(const LocateModel& model, uint32_t seed, const std::string& name) {
    return model.listed() ? batchSeed(seed, "landmark:" + name) : seed;
}

namespace {

// The canvas moved across by shift grid voxels along x and y.
GridPlacement shiftedAcross(const GridPlacement& whole, const StartOffset& shift) {
    GridPlacement moved = whole;
    for (int a = 0; a < 2; ++a)
        moved.origin[a] = whole.origin[a] + shift[a] * whole.grid.spacing[a];
    return moved;
}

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

// Grid slices resampled at a time beside the reader.
constexpr int32_t kAheadSlab = 4;

bool samePlacement(const GridPlacement& a, const GridPlacement& b) {
    return sameGrid(a.grid, b.grid) && a.dimZ == b.dimZ && a.origin[0] == b.origin[0] &&
           a.origin[1] == b.origin[1] && a.origin[2] == b.origin[2];
}

bool sameScanLayout(const Scan& a, const Scan& b) {
    if (!a.image || !b.image) return false;
    if (a.image->GetBufferPointer() != b.image->GetBufferPointer()) return false;
    if (a.image->GetBufferedRegion() != b.image->GetBufferedRegion()) return false;
    const ScanGeometry x = scanGeometry(a), y = scanGeometry(b);
    for (int r = 0; r < 3; ++r) {
        if (x.size[r] != y.size[r] || x.spacing[r] != y.spacing[r] || x.origin[r] != y.origin[r])
            return false;
        for (int c = 0; c < 3; ++c)
            if (x.direction[r][c] != y.direction[r][c]) return false;
    }
    return true;
}

// The first window resampled on a second thread while the scan is still being read. The grid
// is placed on the body centre, which needs every slice; so the placement is guessed from the
// slices read so far (the first half, then again at each sixteenth of the scan read since:
// always exactly those slices, so that the guess does not depend on timing), and the window's
// slabs, bottom up, are resampled on that guess as the slices each needs arrive; a new guess
// that places the grid otherwise starts the slabs again. After the read the slabs done are
// kept only when the placement of the whole scan is exactly the guess, over the very same
// voxels, and the rest of the window is resampled on every core. The values are
// resampleToGrid's, slab by slab (each grid row is computed alone), so the window is the one
// resampled after the read.
class WindowAhead {
  public:
    explicit WindowAhead(const ModelGrid& grid) : grid_(grid) {}
    ~WindowAhead() { stop(); }
    WindowAhead(const WindowAhead&) = delete;
    WindowAhead& operator=(const WindowAhead&) = delete;

    SliceProgress& progress() { return progress_; }

    // False when no thread could be had (the read then goes on alone).
    bool begin() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Stops the thread (its slab in hand finished) and lets it go.
    void stop() {
        stop_ = true;
        progress_.cancel();
        if (thread_.joinable()) thread_.join();
    }

    // After a successful read: the first window of `scan` placed at `sub`, when the guess was
    // exactly that and some of it was resampled beside the reader; the grid slices resampled
    // there, 0 (and nothing kept) otherwise.
    int32_t take(const Scan& scan, const GridPlacement& sub, ResampleResult& window) {
        stop();
        // The thread is gone: what it left is read without locks.
        if (!guessed_ || done_ == 0 || !samePlacement(guess_, sub) || !sameScanLayout(view_, scan))
            return 0;
        const int32_t ahead = std::min(done_ * kAheadSlab, sub.dimZ);
        if (ahead < sub.dimZ) {
            const ResampleResult rest = resampleToGrid(scan, sub, ahead, sub.dimZ - ahead);
            if (!rest.ok()) return 0;  // resampled whole again, which says why
            std::copy(rest.voxels.begin(), rest.voxels.end(),
                      voxels_.begin() + std::ptrdiff_t(sliceVoxels_ * size_t(ahead)));
        }
        window.voxels = std::move(voxels_);
        window.error.clear();
        return ahead;
    }

  private:
    void run() {
        platform::ThreadWorkerCount one(1);
        try {
            guessAndResample();
        } catch (const std::bad_alloc&) {
            done_ = 0;  // nothing kept
            guessed_ = false;
        }
    }

    // The window placed on the body centre of the first `slices` slices; false when it cannot
    // be placed.
    bool guessAt(int64_t slices, GridPlacement& window) {
        const BodyCentre body = findBodyCentre(view_, slices);
        const GridPlacementResult placed = placeOnPatient(view_, grid_, body);
        if (!placed.ok()) return false;
        const std::vector<GridWindow> windows = chooseWindows(placed.placement.dimZ);
        if (windows.empty()) return false;
        window = windowPlacement(placed.placement, windows[0]);
        return true;
    }

    void guessAndResample() {
        if (!progress_.waitForStart()) return;
        view_ = progress_.view();
        const int64_t slices = scanGeometry(view_).size[2];
        const int64_t step = std::max<int64_t>(slices / 16, 1);
        int64_t checkpoint = (slices + 1) / 2;
        if (!progress_.waitForSlices(checkpoint) || stop_) return;
        if (!guessAt(checkpoint, guess_)) return;
        sliceVoxels_ = size_t(guess_.grid.dimX) * size_t(guess_.grid.dimY);
        voxels_.resize(sliceVoxels_ * size_t(guess_.dimZ));
        guessed_ = true;
        const int32_t slabs = (guess_.dimZ + kAheadSlab - 1) / kAheadSlab;
        while (!stop_) {
            // A later checkpoint passed: guess again from its slices.
            const int64_t next = std::min(checkpoint + step, slices);
            const int64_t read = progress_.slicesDone();
            if (checkpoint < slices && read >= next) {
                checkpoint = std::min(slices, checkpoint + (read - checkpoint) / step * step);
                if (read == slices) checkpoint = slices;
                GridPlacement again;
                if (!guessAt(checkpoint, again)) return;
                if (!samePlacement(again, guess_)) {
                    guess_ = again;
                    done_ = 0;
                }
                continue;
            }
            // Wait for the next slab's slices, or the next checkpoint, whichever comes first.
            int64_t want = checkpoint < slices ? next : slices;
            if (done_ < slabs) {
                const int32_t first = done_ * kAheadSlab;
                const int32_t count = std::min(kAheadSlab, guess_.dimZ - first);
                const int64_t need = sourceSlicesNeeded(view_, guess_, first, count);
                if (need <= read) {
                    const ResampleResult slab = resampleToGrid(view_, guess_, first, count);
                    if (!slab.ok() || slab.voxels.size() != sliceVoxels_ * size_t(count)) return;
                    std::copy(slab.voxels.begin(), slab.voxels.end(),
                              voxels_.begin() + std::ptrdiff_t(sliceVoxels_ * size_t(first)));
                    ++done_;
                    continue;
                }
                want = std::min(want, need);
            } else if (checkpoint >= slices) {
                return;  // every slab done on the final guess
            }
            if (!progress_.waitForSlices(want)) return;
        }
    }

    ModelGrid grid_;
    SliceProgress progress_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // The thread's own until it is joined.
    Scan view_;
    bool guessed_ = false;
    GridPlacement guess_;
    size_t sliceVoxels_ = 0;
    std::vector<int16_t> voxels_;
    int32_t done_ = 0;  // slabs of the guessed window resampled, bottom up
};

// Places the read scan on grid and resamples its first window (taken from `ahead` when it
// resampled exactly that window beside the reader).
void placeAndResample(PreparedScan& p, const ModelGrid& grid, WindowAhead* ahead = nullptr) {
    p.grid = grid;
    p.resampleSeconds = 0.0;
    p.firstWindow = ResampleResult();
    const GridPlacementResult placed = placeOnPatient(p.scan, grid);
    if (!placed.ok()) {
        p.error = p.path + ": " + placed.error;
        return;
    }
    p.whole = placed.placement;
    p.windows = chooseWindows(p.whole.dimZ);
    if (p.windows.empty()) return;
    const int64_t t = platform::elapsedMilliseconds();
    const GridPlacement sub = windowPlacement(p.whole, p.windows[0]);
    p.slicesAhead = ahead ? ahead->take(p.scan, sub, p.firstWindow) : 0;
    if (p.slicesAhead == 0) p.firstWindow = resampleToGrid(p.scan, sub);
    if (!p.firstWindow.ok()) p.error = p.path + ": " + p.firstWindow.error;
    p.resampleSeconds = secondsSince(t);
}

}  // namespace

namespace {

ScanReadHook scanReadHook = nullptr;  // a plain pointer: set before any scan is read

}  // namespace

void setScanReadHook(ScanReadHook hook) {
    scanReadHook = hook;
}

PreparedScan prepareScan(const ModelGrid& grid, const std::string& path, MemoryBudget* budget,
                         bool ahead) {
    PreparedScan p;
    p.path = path;
    if (scanReadHook) scanReadHook(path);
    try {
        const int64_t start = platform::elapsedMilliseconds();
        ScanAdmission admit;
        if (budget)
            admit = [&](const ScanExtent& extent) -> std::string {
                std::string reason;
                switch (budget->admit(extent, ahead, p.reservation, reason)) {
                    case MemoryBudget::Verdict::Fits:
                        return "";
                    case MemoryBudget::Verdict::WaitForTurn:
                        p.waitedForTurn = true;
                        return "waits for its turn";
                    case MemoryBudget::Verdict::TooLarge:
                        break;
                }
                return reason;
            };
        // Read alone, the first window is resampled beside the reader (a scan read ahead leaves
        // the other core to the detector).
        std::unique_ptr<WindowAhead> overlap;
        if (!ahead) {
            overlap = std::make_unique<WindowAhead>(grid);
            if (!overlap->begin()) overlap.reset();
        }
        ScanResult read = readScan(path, admit, false, overlap ? &overlap->progress() : nullptr);
        if (!read.ok()) {
            p.error = p.waitedForTurn ? "" : read.error;
            return p;
        }
        p.scan = read.scan;
        p.readSeconds = secondsSince(start);
        placeAndResample(p, grid, overlap.get());
    } catch (const std::bad_alloc&) {
        p.error = path + ": out of memory while reading or resampling";
    }
    return p;
}

PreparedScan prepareLoadedScan(const ModelGrid& grid, const Scan& scan, const std::string& name) {
    PreparedScan p;
    p.path = name;
    try {
        p.scan = scan;
        placeAndResample(p, grid);
    } catch (const std::bad_alloc&) {
        p.error = name + ": out of memory while resampling";
    }
    return p;
}

bool redrawViews(const LocateModel& model, PreparedScan& prepared, LocateOutcome& outcome,
                 std::string& error) {
    const std::string& path = prepared.path;
    outcome.views.clear();
    outcome.windows.clear();
    outcome.windowOf.clear();
    if (!prepared.ok()) {
        error = prepared.error;
        return false;
    }
    if (!sameGrid(prepared.grid, model.grid)) {
        error = path + ": not placed on the model's grid";
        return false;
    }
    // Windows resampled for one entry serve the others found in them too.
    struct Resampled {
        StartOffset shift;
        int32_t firstSlice;
        std::vector<int16_t> voxels;
    };
    std::vector<Resampled> done;
    try {
        for (const LocateResult& r : outcome.results.entries) {
            const auto w = std::find_if(
                prepared.windows.begin(), prepared.windows.end(), [&](const GridWindow& g) {
                    return g.firstSlice == r.windowFirstSlice && g.sliceCount == r.windowSlices;
                });
            if (!r.ok || w == prepared.windows.end()) {
                error = path + ": its stored result" +
                        (r.landmark.empty() ? "" : " for " + r.landmark) +
                        " names no window of this scan on the model's grid; locate it again "
                        "with --redo";
                return false;
            }
            const StartOffset shift = r.canvasShift;
            auto have = std::find_if(done.begin(), done.end(), [&](const Resampled& d) {
                return d.shift == shift && d.firstSlice == w->firstSlice;
            });
            const GridPlacement sub = windowPlacement(shiftedAcross(prepared.whole, shift), *w);
            if (have == done.end()) {
                const bool first = shift == StartOffset{0, 0} && w == prepared.windows.begin() &&
                                   !prepared.firstWindow.voxels.empty();
                ResampleResult grid =
                    first ? std::move(prepared.firstWindow) : resampleToGrid(prepared.scan, sub);
                if (!grid.ok()) {
                    error = path + ": " + grid.error;
                    return false;
                }
                done.push_back(Resampled{shift, w->firstSlice, std::move(grid.voxels)});
                have = done.end() - 1;
            }
            const int32_t dims[3] = {sub.grid.dimX, sub.grid.dimY, sub.dimZ};
            const int32_t position[3] = {r.gridPosition[0], r.gridPosition[1], r.gridPosition[2]};
            outcome.views.push_back(cutViewPlanes(have->voxels, dims, position));
        }
    } catch (const std::bad_alloc&) {
        error = path + ": out of memory while resampling";
        return false;
    }
    return true;
}

bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome) {
    PreparedScan prepared = prepareScan(model.grid, path);
    return locatePrepared(model, id, prepared, seed, options, outcome);
}

namespace {

// The best detection of one landmark so far.
struct Best {
    bool found = false;
    Detection detection;
    GridPlacement placement;
    GridWindow window;
};

}  // namespace

bool locatePrepared(LocateModel& model, const std::string& id, PreparedScan& prepared,
                    uint32_t seed, const LocateOptions& options, LocateOutcome& outcome) {
    const int64_t start = platform::elapsedMilliseconds();
    const std::string& path = prepared.path;
    outcome = LocateOutcome();
    ScanResults& results = outcome.results;
    results.listed = model.listed();
    results.seed = seed;
    for (const LandmarkSearch& l : model.landmarks) {
        LocateResult r;
        r.scanId = id;
        r.scan = path;
        r.seed = landmarkSeed(model, seed, l.info.name);
        r.landmark = l.info.name;
        r.modelFingerprint = model.fingerprint;
        results.entries.push_back(r);
    }
    auto failed = [&](const std::string& error) {
        results.fail(error);
        outcome.windows.clear();
        outcome.windowOf.clear();
        outcome.views.clear();
        return false;
    };
    if (results.entries.empty()) return failed(path + ": no landmark to search");

    if (!prepared.ok()) return failed(prepared.error);
    if (!sameGrid(prepared.grid, model.grid)) {  // prepared for another model's grid
        try {
            placeAndResample(prepared, model.grid);
        } catch (const std::bad_alloc&) {
            prepared.error = path + ": out of memory while resampling";
        }
        if (!prepared.ok()) return failed(prepared.error);
    }
    const Scan& scan = prepared.scan;
    const ScanGeometry geometry = scanGeometry(scan);
    // A scan that cannot hold what the trees look at is not searched.
    const std::string tooSmall = coverageFault(geometry, model.grid);
    if (!tooSmall.empty()) return failed(path + ": " + tooSmall);
    const GridPlacement& whole = prepared.whole;
    const std::vector<GridWindow>& windows = prepared.windows;

    const size_t count = model.landmarks.size();
    std::vector<Best> best(count);
    // Landmarks that share a canvas shift share its windows; the unshifted canvas, which the
    // prepared first window belongs to, comes first.
    std::vector<StartOffset> shifts{StartOffset{0, 0}};
    for (const LandmarkSearch& l : model.landmarks)
        if (std::find(shifts.begin(), shifts.end(), startOffsetOf(l.info)) == shifts.end())
            shifts.push_back(startOffsetOf(l.info));
    // Windows kept for the views: by shift and window number, only while some landmark's best
    // is there.
    const size_t slots = shifts.size() * windows.size();
    std::vector<std::vector<int16_t>> kept(slots);
    double resampleSeconds = prepared.resampleSeconds, detectSeconds = 0.0;
    // One window at a time: the prepared first one is let go once searched, or at once when no
    // landmark searches the unshifted canvas (a later call places and resamples the scan again).
    auto releaseFirstWindow = [&] {
        std::vector<int16_t>().swap(prepared.firstWindow.voxels);
        prepared.grid = ModelGrid();
        prepared.grid.spacing[0] = 0.0;
    };
    try {
        for (size_t s = 0; s < shifts.size(); ++s) {
            std::vector<size_t> members;
            for (size_t l = 0; l < count; ++l)
                if (startOffsetOf(model.landmarks[l].info) == shifts[s]) members.push_back(l);
            if (members.empty()) {
                if (s == 0) releaseFirstWindow();
                continue;
            }
            const GridPlacement canvas = shiftedAcross(whole, shifts[s]);
            for (size_t n = 0; n < windows.size(); ++n) {
                const size_t slot = s * windows.size() + n;
                const GridWindow& w = windows[n];
                const GridPlacement sub = windowPlacement(canvas, w);
                const bool prepared0 = s == 0 && n == 0;
                ResampleResult resampled;
                if (!prepared0) {
                    const int64_t t = platform::elapsedMilliseconds();
                    resampled = resampleToGrid(scan, sub);
                    resampleSeconds += secondsSince(t);
                }
                const ResampleResult& grid = prepared0 ? prepared.firstWindow : resampled;
                if (!grid.ok()) return failed(path + ": " + grid.error);
                const int64_t t = platform::elapsedMilliseconds();
                const SearchVolume volume =
                    prepareSearchVolume(grid.voxels.data(), sub.grid.dimX, sub.grid.dimY, sub.dimZ);
                bool keep = false;
                std::vector<size_t> improved;
                for (size_t l : members) {
                    const Detection d =
                        searchPrepared(model.landmarks[l].search, volume, results.entries[l].seed);
                    // Windows are tried bottom to top; a later one wins only when strictly
                    // better.
                    Best& b = best[l];
                    if (d.tree >= 0 && (!b.found || d.variance < b.detection.variance)) {
                        b = Best{true, d, sub, w};
                        improved.push_back(l);
                        if (options.keepWindow) {
                            outcome.windowOf.resize(count, 0);
                            outcome.windowOf[l] = slot;
                            keep = true;
                        }
                    }
                }
                detectSeconds += secondsSince(t);
                // The views need only the planes through the landmark, not the window.
                if (options.keepViews) {
                    outcome.views.resize(count);
                    const int32_t dims[3] = {sub.grid.dimX, sub.grid.dimY, sub.dimZ};
                    for (size_t l : improved) {
                        const Detection& d = best[l].detection;
                        const int32_t position[3] = {d.pos.x, d.pos.y, d.pos.z};
                        outcome.views[l] = cutViewPlanes(grid.voxels, dims, position);
                    }
                }
                if (keep)
                    kept[slot] = prepared0 ? std::move(prepared.firstWindow.voxels)
                                           : std::move(resampled.voxels);
                if (prepared0) releaseFirstWindow();
                // Drop windows that no landmark's best lies in any more.
                for (size_t m = 0; m < slot; ++m)
                    if (std::find(outcome.windowOf.begin(), outcome.windowOf.end(), m) ==
                        outcome.windowOf.end())
                        std::vector<int16_t>().swap(kept[m]);
            }
        }
    } catch (const std::bad_alloc&) {
        return failed(path + ": out of memory while resampling or detecting");
    }
    for (size_t l = 0; l < count; ++l)
        if (!best[l].found)
            return failed(path + ": the model's trees gave no position" +
                          (results.listed ? " for " + model.landmarks[l].info.name : ""));

    // Each kept window once, in window order.
    if (options.keepWindow) {
        std::vector<size_t> slot(slots, SIZE_MAX);
        for (size_t l = 0; l < count; ++l) {
            const size_t n = outcome.windowOf[l];
            if (slot[n] == SIZE_MAX) {
                slot[n] = outcome.windows.size();
                KeptWindow k;
                k.voxels = std::move(kept[n]);
                k.dims[0] = best[l].placement.grid.dimX;
                k.dims[1] = best[l].placement.grid.dimY;
                k.dims[2] = best[l].placement.dimZ;
                outcome.windows.push_back(std::move(k));
            }
            outcome.windowOf[l] = slot[n];
        }
    }

    // The fine stage of each landmark that has one, around the first stage's answer.
    std::vector<std::optional<Point>> fineAnswers(count);
    try {
        for (size_t l = 0; l < count; ++l) {
            const std::optional<FineStage>& fine = model.landmarks[l].info.fineStage;
            if (!fine) continue;
            const Detection& d = best[l].detection;
            const Point coarse = gridToPhysical(best[l].placement, d.mean[0], d.mean[1], d.mean[2]);
            const GridPlacement canvas = fineCanvasAround(*fine, coarse);
            int64_t t = platform::elapsedMilliseconds();
            const ResampleResult grid = resampleToGrid(scan, canvas);
            resampleSeconds += secondsSince(t);
            if (!grid.ok()) return failed(path + ": " + grid.error);
            t = platform::elapsedMilliseconds();
            const SearchVolume volume = prepareSearchVolume(grid.voxels.data(), canvas.grid.dimX,
                                                            canvas.grid.dimY, canvas.dimZ);
            const Detection f =
                searchPrepared(model.landmarks[l].fine, volume, results.entries[l].seed);
            detectSeconds += secondsSince(t);
            // No fine tree to walk: the first stage's answer stands.
            if (f.tree >= 0)
                fineAnswers[l] = gridToPhysical(canvas, f.mean[0], f.mean[1], f.mean[2]);
        }
    } catch (const std::bad_alloc&) {
        return failed(path + ": out of memory while resampling or detecting the fine stage");
    }

    const double totalSeconds =
        prepared.readSeconds + prepared.resampleSeconds + secondsSince(start);
    for (size_t l = 0; l < count; ++l) {
        LocateResult& r = results.entries[l];
        const Best& b = best[l];
        r.readSeconds = prepared.readSeconds;
        for (int a = 0; a < 3; ++a)
            r.gridSpacing[a] = whole.grid.spacing[a];
        r.resampleSeconds = resampleSeconds;
        r.detectSeconds = detectSeconds;
        // Where the walker settled, not rounded to the grid (the rounded voxel stays the
        // detector's answer, gridPosition).
        const Point raw = gridToPhysical(b.placement, b.detection.mean[0], b.detection.mean[1],
                                         b.detection.mean[2]);
        r.rawPositionLps = {raw.x, raw.y, raw.z};
        if (fineAnswers[l]) {
            r.coarsePositionLps = r.rawPositionLps;
            r.rawPositionLps = {fineAnswers[l]->x, fineAnswers[l]->y, fineAnswers[l]->z};
        }
        if (b.detection.otherTree >= 0) {
            const std::array<double, 3>& m = b.detection.otherMean;
            const Point other = gridToPhysical(b.placement, m[0], m[1], m[2]);
            r.treeDistanceMm = std::sqrt((other.x - raw.x) * (other.x - raw.x) +
                                         (other.y - raw.y) * (other.y - raw.y) +
                                         (other.z - raw.z) * (other.z - raw.z));
        }
        const Vec3 correction =
            options.calibrate ? calibrationCorrection(model.landmarks[l].info) : Vec3{0, 0, 0};
        r.calibrationApplied = correction[0] != 0.0 || correction[1] != 0.0 || correction[2] != 0.0;
        for (int a = 0; a < 3; ++a)
            r.positionLps[a] = r.rawPositionLps[a] + correction[a];
        const ContinuousIndex index =
            physicalToScanIndex(scan, Point{r.positionLps[0], r.positionLps[1], r.positionLps[2]});
        r.voxelIndex = {index.i, index.j, index.k};
        for (int a = 0; a < 3; ++a)
            r.voxelIndexRounded[a] = std::llround(r.voxelIndex[a]);
        r.variance = b.detection.variance;
        r.windowFirstSlice = b.window.firstSlice;
        r.windowSlices = b.window.sliceCount;
        r.canvasShift = startOffsetOf(model.landmarks[l].info);
        r.gridPosition = {b.detection.pos.x, b.detection.pos.y, b.detection.pos.z};
        r.gridMean = b.detection.mean;
        r.totalSeconds = totalSeconds;
        r.ok = true;
        judgeResult(r, geometry, varianceLimitOf(&model.info, r.landmark),
                    verdictRuleOf(model.info, r.landmark));
    }
    judgeRelations(results.entries, model.info.relations, [&](const Vec3& lps) {
        const ContinuousIndex i = physicalToScanIndex(scan, Point{lps[0], lps[1], lps[2]});
        return indexInsideScan({i.i, i.j, i.k}, geometry);
    });
    return true;
}
