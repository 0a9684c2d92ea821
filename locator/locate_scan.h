// Finding the landmark in one scan: read it with its geometry, resample it
// onto the model's grid, run the detector on each window of the grid, and map
// the least-variance answer back into the scan in millimetres.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "detector/detection.h"
#include "imaging/model_file.h"
#include "imaging/model_grid.h"
#include "imaging/resample.h"
#include "imaging/scan.h"
#include "locator/grid_windows.h"
#include "locator/locate_result.h"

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
    bool keepPlanes = false;  // keep the three planes of the winning window through the answer
};

// The axial, coronal and sagittal planes of a grid window through one voxel
// (at, clamped into the window): all that views through the landmark need.
struct WindowPlanes {
    std::array<int32_t, 3> dims{};  // the window's
    std::array<int32_t, 3> at{};
    std::vector<int16_t> axial;     // [j][i] at slice at[2]
    std::vector<int16_t> coronal;   // [k][i] at row at[1]
    std::vector<int16_t> sagittal;  // [k][j] at column at[0]
    bool empty() const { return axial.empty(); }
};

// The planes through `at` of a window of nx x ny x nz voxels; empty when the
// window's size does not match.
WindowPlanes planesThrough(const std::vector<int16_t>& window, int32_t nx, int32_t ny, int32_t nz,
                           const std::array<int32_t, 3>& at);

struct LocateOutcome {
    LocateResult result;
    // With keepPlanes: the planes through the answer in the winning window.
    WindowPlanes planes;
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
    bool ok() const { return error.empty(); }
};

// Reads the scan at path (a file or a DICOM directory), places it on grid and resamples its
// first window. Throws nothing: running out of memory is a failure like any other.
PreparedScan prepareScan(const ModelGrid& grid, const std::string& path);

// Locates the landmark in a prepared scan with the walkers seeded by seed (the other windows are
// resampled as they are searched). On failure returns false with one line naming the scan and
// the fault; outcome.result then holds the failure. prepared may serve several models: one on
// another grid places and resamples the scan again without reading it.
bool locatePrepared(LocateModel& model, const std::string& id, PreparedScan& prepared,
                    uint32_t seed, const LocateOptions& options, LocateOutcome& outcome);

// Both steps in turn: locates the landmark in the scan at path.
bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome);
