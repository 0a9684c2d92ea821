// The regression target: for every voxel the unit vector towards the centre
// of its volume, where the landmark lies.
#pragma once

#include "trainer/training_set.h"

// Fills DIR for every voxel of every image and prints its message.
void computeDirections(TrainingSet& ts);
