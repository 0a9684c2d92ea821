// Cropping a normalised volume into one image of the trainer's training set.
#pragma once

#include <cstdint>

#include "formats/training_geometry.h"

// Writes the 160 x 160 x 80 block of `volume` (dimX x dimY x dimZ, x fastest)
// whose voxel (80, 80, 40) is the volume's (lx, ly, lz) into `image`, x fastest,
// then y, then z. Voxels of the block outside the volume become 0.
void cropAroundLandmark(const uint8_t* volume, int32_t dimX, int32_t dimY, int32_t dimZ, int32_t lx,
                        int32_t ly, int32_t lz, uint8_t* image);
