// Probe-pair features: the difference of two voxels at fixed offsets from a
// sample, divided by the sample's own voxel.
#pragma once

#include "trainer/training_set.h"

// A split test: offsets (x1, y1, z1) and (x2, y2, z2) of the two probes, and
// the threshold below which a sample goes to the left child.
struct ProbePair {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t z1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    int32_t z2 = 0;
    float threshold = 0.0f;
};

// Writes F[k] for every sample k of Q (nothing when nQ < 1). Offsets come in
// the order x1, x2, y1, y2, z1, z2. Every probe must lie inside its image:
// samples of the root box with the offsets of the split search always do;
// check others with probesInsideImages first.
void evaluateFeatures(TrainingSet& ts, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t z1,
                      int32_t z2);

// The same features written to F[0 .. nQ - 1] instead of ts.F.
void evaluateFeatures(const TrainingSet& ts, int32_t x1, int32_t x2, int32_t y1, int32_t y2,
                      int32_t z1, int32_t z2, double* F);

// Whether both probes of pair lie inside the image for every sample of Q.
bool probesInsideImages(const TrainingSet& ts, const ProbePair& pair);
