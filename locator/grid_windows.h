// Where along z the detector is run. Its walkers start in slices 81..140 of
// the volume they are given, about the middle of a chest scan of 240 slices at
// the model grid's spacing. A scan on the grid is therefore cut into windows of
// that length; the detector runs on each and the least-variance walker wins.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/model_file.h"
#include "imaging/model_grid.h"

// A run of grid slices. firstSlice may be negative and the window may reach
// past the last slice: those slices lie outside the scan and hold air.
struct GridWindow {
    int32_t firstSlice = 0;
    int32_t sliceCount = 0;
};

constexpr int32_t kWindowSlices = 240;
constexpr int32_t kWindowStride = 120;
// The middle of the band where the walkers start, and the fewest slices that
// hold the whole band.
constexpr int32_t kWalkerStartCentre = 110;
constexpr int32_t kWalkerStartSlices = 141;

// The windows for a scan that covers gridSlices slices of the grid:
// - from kWindowSlices up: windows of kWindowSlices slices every kWindowStride
//   slices from the bottom, the last one ending at the top slice;
// - shorter, down to 220 slices: the scan as it is, in one window;
// - shorter still: one window that puts the scan's middle slice at
//   kWalkerStartCentre, with air below and enough air above for the walkers'
//   whole start band (a few slices around the anatomy are what a short scan
//   usually holds).
std::vector<GridWindow> chooseWindows(int32_t gridSlices);

// The fine stage's canvas (model_file.h) that train makes and locate searches: a canvas of
// fine.canvas voxels at fine.spacing, axes as the model grid's, placed so that the LPS point lies
// on its voxel (nx / 2, ny / 2, kWalkerStartCentre), in the middle of the walkers' start band.
// train places it at the annotated landmark, locate at the first stage's answer.
GridPlacement fineCanvasAround(const FineStage& fine, const Point& lps);
// The voxel of that canvas the point lies on.
std::array<int32_t, 3> fineCanvasCentre(const FineStage& fine);

// The fine stage train grows unless told otherwise: half the model grid's spacing, on a canvas
// of 256 x 256 x 224 voxels (at the demo grid's half spacing 102 x 102 x 140 mm, a quarter of a
// first-stage window's extent across).
constexpr std::array<int32_t, 3> kFineCanvas = {256, 256, 224};
FineStage defaultFineStage(const ModelGrid& grid);
