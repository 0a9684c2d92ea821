// Where along z the detector is run. Its walkers start in slices 81..140 of
// the volume they are given, about the middle of a chest scan of 240 slices at
// the model grid's spacing. A scan on the grid is therefore cut into windows of
// that length; the detector runs on each and the least-variance walker wins.
#pragma once

#include <cstdint>
#include <vector>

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
