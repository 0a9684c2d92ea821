// The regression target: for every voxel the unit vector towards the centre
// of its volume, where the landmark lies.
#pragma once

#include <cstdio>

#include "trainer/training_set.h"

// Fills DIR (one volume's field, shared by every image) and prints its
// message, whose count covers every voxel of every image.
void computeDirections(TrainingVolumes& volumes, std::FILE* console = stdout);
