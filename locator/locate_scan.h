// Finding the landmark in one scan: read it with its geometry, resample it
// onto the model's grid, run the detector on each window of the grid, and map
// the least-variance answer back into the scan in millimetres.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detection.h"
#include "formats/model_file.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan.h"
#include "locator/grid_windows.h"
#include "locator/locate_result.h"
#include "locator/scan_budget.h"
#include "locator/view_planes.h"

// One landmark of a model with its two trees, and its fine stage's two when info has one.
struct LandmarkSearch {
    LandmarkInfo info;
    WalkerSearch search;
    WalkerSearch fine;
};

struct LocateModel {
    std::string dir;
    ModelInfo info;
    ModelGrid grid;
    std::vector<LandmarkSearch> landmarks;  // those searched, in the model's order
    std::string fingerprint;                // of model.json and every tree file
    // The landmark-list format: results list their landmarks, and each landmark's walkers
    // are seeded from the scan's seed and its name.
    bool listed() const { return info.formatVersion >= 2; }
};

// Loads model.json and every landmark's trees of a model directory; false with one line
// naming the file and the fault.
bool loadLocateModel(const std::string& dir, LocateModel& model, std::string& error);

// Keeps only the named landmarks (in the model's order); false naming one the model lacks.
bool selectLandmarks(LocateModel& model, const std::vector<std::string>& names, std::string& error);

struct LocateOptions {
    bool calibrate = true;    // apply the model's stored correction
    bool keepWindow = false;  // keep each landmark's winning window's voxels in LocateOutcome
    bool keepViews = false;   // keep the three planes through each landmark that its views show
};

// A grid window as the detector saw it (int16 HU, 512 x 512 x slices).
struct KeptWindow {
    std::vector<int16_t> voxels;
    int32_t dims[3] = {0, 0, 0};
};

struct LocateOutcome {
    ScanResults results;  // one entry per landmark searched
    // With keepWindow: the windows the landmarks were found in; windowOf[i] is entry i's.
    std::vector<KeptWindow> windows;
    std::vector<size_t> windowOf;
    // With keepViews: entry i's planes, cut from the window it was found in at its position.
    std::vector<ViewPlanes> views;
    // The first landmark's result and window.
    LocateResult& result() { return results.entries.front(); }
    const LocateResult& result() const { return results.entries.front(); }
    const KeptWindow* windowOfEntry(size_t i) const {
        return i < windowOf.size() && windowOf[i] < windows.size() ? &windows[windowOf[i]]
                                                                   : nullptr;
    }
    const ViewPlanes* viewsOfEntry(size_t i) const {
        return i < views.size() && !views[i].empty() ? &views[i] : nullptr;
    }
};

// The correction that locate adds to the detector's position, in LPS mm:
// the stored offset on the axes where the model says to apply it, else 0.
Vec3 calibrationCorrection(const ModelInfo& info);
Vec3 calibrationCorrection(const LandmarkInfo& landmark);

// The seed of one landmark's walkers in a scan searched with seed: seed itself in a model of
// the single-landmark format, else a mix of seed and the landmark's name (below 2^31), so that
// a landmark's result does not depend on which others the model holds.
uint32_t landmarkSeed(const LocateModel& model, uint32_t seed, const std::string& name);

// A scan read and placed on a model's grid with its first window resampled: the part of
// locating that needs no detector, so that a batch can do it for the next scan while the
// detector works on the current one.
struct PreparedScan {
    std::string path;
    std::string error;  // "" when read and placed; else one line naming the scan and the fault
    Scan scan;
    ModelGrid grid;  // the grid it was placed on
    GridPlacement whole;
    std::vector<GridWindow> windows;
    ResampleResult firstWindow;  // windows[0] on the grid
    double readSeconds = 0.0, resampleSeconds = 0.0;
    // Grid slices of the first window resampled beside the reader, while the scan was still
    // being read (the same voxels as resampled after it); 0 when none were.
    int32_t slicesAhead = 0;
    // Read ahead, it would not have fitted in the memory budget beside the scan being
    // detected: not read, to be prepared when its turn comes.
    bool waitedForTurn = false;
    std::shared_ptr<MemoryReservation> reservation;  // its share of the budget while it lives
    bool ok() const { return error.empty(); }
};

// Reads the scan at path (a file or a DICOM directory), places it on grid and resamples its
// first window. Unless read ahead, the first window of a compressed NIfTI file is resampled on a
// second thread from the slices already read while the rest is inflated, when the body centre of
// the slices read so far places the grid as the whole scan does (PreparedScan's slicesAhead);
// the voxels are those resampled after the read. With a budget, a scan that cannot fit in it is
// refused before its voxels are read, and one read ahead (`ahead`) that does not fit beside the
// scans held now waits for its turn. Throws nothing: running out of memory is a failure like any
// other.
PreparedScan prepareScan(const ModelGrid& grid, const std::string& path,
                         MemoryBudget* budget = nullptr, bool ahead = false);

// Called with each scan's path as prepareScan begins reading it (on whichever thread reads it), so
// that tests can make a scan stop the process as a library's failed assertion would. None unless
// set; production code never sets it.
using ScanReadHook = void (*)(const std::string& path);
void setScanReadHook(ScanReadHook hook);

// A scan already in memory (made or borrowed from a caller's buffer), placed on grid with its
// first window resampled as prepareScan does after reading; `name` stands for the path in
// messages and results. Throws nothing.
PreparedScan prepareLoadedScan(const ModelGrid& grid, const Scan& scan, const std::string& name);

// Locates every landmark of the model in a prepared scan with the walkers seeded from seed: each
// window is resampled, normalised and denoised once and walked by every landmark's trees (the
// other windows are resampled as they are searched). A landmark with a fine stage is then searched
// again: the scan resampled onto the fine stage's canvas placed at the first stage's answer
// (fineCanvasAround) and walked by its fine trees with the same seed; their answer is the
// result's position, the first stage's its coarsePositionLps, and the variance, the trees'
// distance, the verdict and the grid fields (window, position, mean, views) stay the first
// stage's. On failure returns false with one line
// naming the scan and the fault; every entry of outcome.results then holds the failure. prepared
// may serve several models: one on another grid places and resamples the scan again without reading
// it.
bool locatePrepared(LocateModel& model, const std::string& id, PreparedScan& prepared,
                    uint32_t seed, const LocateOptions& options, LocateOutcome& outcome);

// The views of results found before, without searching again: outcome.results holds them (read
// from their result file) and receives the planes through each landmark, cut from its window
// placed and resampled as when it was found (its canvas shift and slices). False with one line
// naming the scan and the fault when the prepared scan does not have that window.
bool redrawViews(const LocateModel& model, PreparedScan& prepared, LocateOutcome& outcome,
                 std::string& error);

// Both steps in turn: locates the landmark in the scan at path.
bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome);
