// The pieces of the slice viewer that need no window: a label slice as an
// image and the paging keys.
#pragma once

#include <cstdint>

struct Volume;

// Fills a dimY x dimX image of blue-green-red pixels from one label slice:
// grey labels in all three channels, landmark labels pure red.
void renderSlice(const Volume& volume, int32_t slice, uint8_t* bgr);

// The slice shown after key (only its low 8 bits count): w moves up, s down,
// both within 0..dimZ-1; any other key keeps the slice.
int32_t sliceAfterKey(int32_t slice, int key, int32_t dimZ);
