// Probe-pair features: the difference of two voxels at fixed offsets from a
// sample, divided by the sample's own voxel.
#pragma once

#include "formats/probe_pair.h"
#include "trainer/training_set.h"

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
