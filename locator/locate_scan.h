// Finding the landmark in one scan: read it with its geometry, resample it
// onto the model's grid, run the detector on each window of the grid, and map
// the least-variance answer back into the scan in millimetres.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detector/detection.h"
#include "imaging/model_file.h"
#include "imaging/model_grid.h"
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

// Locates the landmark in the scan at path (a file or a DICOM directory) with
// the walkers seeded by seed. On failure returns false with one line naming
// the scan and the fault; outcome.result then holds the failure.
bool locateScan(LocateModel& model, const std::string& id, const std::string& path, uint32_t seed,
                const LocateOptions& options, LocateOutcome& outcome);
