// Finding the landmark in one scan: read it with its geometry, resample it
// onto the model's grid, run the detector on each window of the grid, and map
// the least-variance answer back into the scan in millimetres.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detection.h"
#include "imaging/model_file.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan.h"
#include "locator/grid_windows.h"
#include "locator/locate_result.h"
#include "locator/scan_budget.h"

struct LocateModel {
    std::string dir;
    ModelInfo info;
    ModelGrid grid;
    WalkerSearch search;      // holds both trees
    std::string fingerprint;  // of model.json and the four tree files
};

// Loads model.json and both trees of a model directory; false with one line
// naming the file and the fault.
bool loadLocateModel(const std::string& dir, LocateModel& model, std::string& error);

struct LocateOptions {
    bool calibrate = true;    // apply the model's stored correction
    bool keepWindow = false;  // keep the winning window's voxels in LocateOutcome
};

struct LocateOutcome {
    LocateResult result;
    // With keepWindow: the winning window as the detector saw it (int16 HU, 512 x 512 x slices).
    std::vector<int16_t> window;
    int32_t windowDims[3] = {0, 0, 0};
};

// The correction that locate adds to the detector's position, in LPS mm:
// the stored offset on the axes where the model says to apply it, else 0.
Vec3 calibrationCorrection(const ModelInfo& info);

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
    // Read ahead, it would not have fitted in the memory budget beside the scan being
    // detected: not read, to be prepared when its turn comes.
    bool waitedForTurn = false;
    std::shared_ptr<MemoryReservation> reservation;  // its share of the budget while it lives
    bool ok() const { return error.empty(); }
};

// Reads the scan at path (a file or a DICOM directory), places it on grid and resamples its
// first window. With a budget, a scan that cannot fit in it is refused before its voxels are
// read, and one read ahead (`ahead`) that does not fit beside the scans held now waits for its
// turn. Throws nothing: running out of memory is a failure like any other.
PreparedScan prepareScan(const ModelGrid& grid, const std::string& path,
                         MemoryBudget* budget = nullptr, bool ahead = false);

// Locates the landmark in a prepared scan with the walkers seeded by seed (the other windows are
// resampled as they are searched). On failure returns false with one line naming the scan and
// the fault; outcome.result then holds the failure. prepared may serve several models: one on
// another grid places and resamples the scan again without reading it.
bool locatePrepared(LocateModel& model, const std::string& id, PreparedScan& prepared,
                    uint32_t seed, const LocateOptions& options, LocateOutcome& outcome);

// Both steps in turn: locates the landmark in the scan at path.
bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome);
