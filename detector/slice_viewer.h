// The window that pages through the label slices (Volume::showSlices).
#pragma once

// Whether an X display can be opened; the window toolkit aborts the process
// when it cannot reach one, so this is asked before any window is created.
bool displayReachable();
