// The random candidates of one split search and their scores, so that the
// candidates can be drawn first and scored in any order or in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "trainer/features.h"

constexpr int kSplitDraws = 200;
constexpr int kThresholdsPerDraw = 100;

// One draw: its six offsets (offsets.threshold unused) and its thresholds in
// the order they were drawn.
struct SplitDraw {
    ProbePair offsets;
    float thresholds[kThresholdsPerDraw];
};

// The score of each threshold of a draw, the left count of its partition (the
// right count is nQ minus it) and the direction variances of both sides.
struct DrawScores {
    float score[kThresholdsPerDraw];
    int32_t Lcount[kThresholdsPerDraw];
    double leftVariance[kThresholdsPerDraw];
    double rightVariance[kThresholdsPerDraw];
};

// Draws a candidate's six offsets from the process-wide generator, in the
// order x1, x2, y1, y2, z1, z2 (threshold left 0).
ProbePair drawProbeOffsets();

// Draws one threshold from the process-wide generator.
float drawThreshold();

// Draws every candidate of a search from the process-wide generator in the
// order the search consumes them: per draw six offsets (x1, x2, y1, y2, z1,
// z2), then its thresholds.
std::vector<SplitDraw> drawSplitCandidates();
