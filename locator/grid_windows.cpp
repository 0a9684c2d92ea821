#include "locator/grid_windows.h"

#include <algorithm>

std::vector<GridWindow> chooseWindows(int32_t gridSlices) {
    std::vector<GridWindow> windows;
    if (gridSlices <= 0) return windows;
    if (gridSlices >= kWindowSlices) {
        const int32_t last = gridSlices - kWindowSlices;
        for (int32_t first = 0; first < last; first += kWindowStride)
            windows.push_back({first, kWindowSlices});
        windows.push_back({last, kWindowSlices});
        return windows;
    }
    const int32_t first = std::min(0, gridSlices / 2 - kWalkerStartCentre);
    windows.push_back({first, std::max(gridSlices - first, kWalkerStartSlices)});
    return windows;
}
