// Node purity: how far the direction vectors of a sample set scatter.
#pragma once

#include "trainer/training_set.h"

// Sum over the first n samples of the squared distance between each sample's
// DIR vector and the mean vector of those samples; 0 for n < 2 and for a set
// of equal vectors. Never divided by n. Sums run in sample order.
double directionVariance(const TrainingVolumes& volumes, const int16_t* image, const int16_t* x,
                         const int16_t* y, const int16_t* z, int32_t n);

inline double directionVariance(const TrainingVolumes& volumes, const SampleSet& set, int32_t n) {
    return directionVariance(volumes, set.image.get(), set.x.get(), set.y.get(), set.z.get(), n);
}
