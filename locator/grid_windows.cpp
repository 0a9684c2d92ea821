/*
 * Cuts a scan's grid slices into the windows the detector runs on, and places the fine stage's
 * canvas around a point. fineCanvasAround takes its centre voxel from fineCanvasCentre, so the
 * point always lands on the voxel that function reports.
 */
#include "locator/grid_windows.h"

#include <algorithm>

std::vector<GridWindow> chooseWindows(int32_t gridSlices) {
    std::vector<GridWindow> windows;
    if (gridSlices <= 0) return windows;
    if (gridSlices >= kWindowSlices) {
        const int32_t last = gridSlices - kWindowSlices;
        // For 500 slices, last is 260: windows start at 0, 120 and 240, then at 260, so the top
        // one ends at slice 500. For exactly 240 slices the loop adds none and only {0, 240} is
        // kept.
        for (int32_t first = 0; first < last; first += kWindowStride)
            windows.push_back({first, kWindowSlices});
        windows.push_back({last, kWindowSlices});
        return windows;
    }
    // For 100 slices, 50 - 110 gives -60, so the window runs from -60 for 160 slices. For 230
    // slices, 115 - 110 is 5, min keeps 0 and the window is the whole scan.
    const int32_t first = std::min(0, gridSlices / 2 - kWalkerStartCentre);
    windows.push_back({first, std::max(gridSlices - first, kWalkerStartSlices)});
    return windows;
}

std::array<int32_t, 3> fineCanvasCentre(const FineStage& fine) {
    return {fine.canvas[0] / 2, fine.canvas[1] / 2,
            fine.canvas[2] > kWalkerStartCentre ? kWalkerStartCentre : fine.canvas[2] / 2};
}

GridPlacement fineCanvasAround(const FineStage& fine, const Point& lps) {
    GridPlacement p;
    for (int a = 0; a < 3; ++a)
        p.grid.spacing[a] = fine.spacing[a];
    p.grid.dimX = fine.canvas[0];
    p.grid.dimY = fine.canvas[1];
    p.dimZ = fine.canvas[2];
    const std::array<int32_t, 3> c = fineCanvasCentre(fine);
    const double at[3] = {lps.x, lps.y, lps.z};
    for (int a = 0; a < 3; ++a)
        p.origin[a] = at[a] - c[a] * fine.spacing[a];
    return p;
}

FineStage defaultFineStage(const ModelGrid& grid) {
    FineStage fine;
    for (int a = 0; a < 3; ++a)
        fine.spacing[a] = grid.spacing[a] / 2.0;
    fine.canvas = kFineCanvas;
    return fine;
}
