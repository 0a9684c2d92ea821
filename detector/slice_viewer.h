// Pieces of the slice viewer that do not need a window.
#pragma once

#include <cstdint>

struct Volume;

// Fills a dimY x dimX image of blue-green-red pixels from one label slice:
// grey labels in all three channels, landmark labels pure red.
void renderSlice(const Volume& volume, int32_t slice, uint8_t* bgr);

// The slice shown after key (only its low 8 bits count): w moves up, s down,
// both within 0..dimZ-1; any other key keeps the slice.
int32_t sliceAfterKey(int32_t slice, int key, int32_t dimZ);

// Whether an X display can be opened; the window toolkit aborts the process
// when it cannot reach one, so this is asked before any window is created.
bool displayReachable();
