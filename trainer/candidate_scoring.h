// The split search's fast path: one draw's features and the scores of all
// its thresholds in two passes over the node's samples. Every score has the
// same bits as scoreCandidate gives for the same features and threshold.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cpu_target.h"
#include "trainer/split_candidates.h"
#include "trainer/training_set.h"

// What every draw of one search shares, gathered once from Q: each sample's
// DIR vector in contiguous arrays, the store index and float value of its own
// voxel, and the direction variance of the whole node.
struct NodeScoringData {
    int32_t n = 0;
    std::unique_ptr<double[]> vx;
    std::unique_ptr<double[]> vy;
    std::unique_ptr<double[]> vz;
    // Store index of each sample's voxel, and that voxel as a float with 0
    // replaced by 0.1f: the divisor of its features.
    std::unique_ptr<int32_t[]> voxel;
    std::unique_ptr<float[]> centre;
    // Every image at the fixed size with unit spacing: a probe's store index
    // is the sample's plus one offset per draw.
    bool unitSpacing = false;
    // directionVariance of Q: the score of a partition with an empty side.
    double variance = 0.0;
};

// Gathers the data of the node held in Q (nQ samples).
void prepareNodeScoring(const TrainingSet& ts, NodeScoringData& node);

// F[k] for every sample of the node, bit for bit what evaluateFeatures writes
// for the same offsets.
void evaluateDrawFeatures(const TrainingSet& ts, const NodeScoringData& node,
                          const ProbePair& offsets, double* F);

// Scores every threshold (none of them NaN) against the features F of the
// node's samples.
void scoreThresholds(const NodeScoringData& node, const double* F, const float* thresholds,
                     DrawScores& scores);

// Both steps for one draw; F is the caller's buffer of at least n doubles.
void scoreDraw(const TrainingSet& ts, const NodeScoringData& node, const SplitDraw& draw, double* F,
               DrawScores& scores);

// The four steps as compiled for one instruction-set level. The functions
// above run the ones of activeCpuTarget().
struct CandidateScoringKernels {
    void (*prepareNodeScoring)(const TrainingSet& ts, NodeScoringData& node);
    void (*evaluateDrawFeatures)(const TrainingSet& ts, const NodeScoringData& node,
                                 const ProbePair& offsets, double* F);
    void (*scoreThresholds)(const NodeScoringData& node, const double* F, const float* thresholds,
                            DrawScores& scores);
    void (*scoreDraw)(const TrainingSet& ts, const NodeScoringData& node, const SplitDraw& draw,
                      double* F, DrawScores& scores);
};

// The steps of one level; null when that level is not compiled.
const CandidateScoringKernels* candidateScoringKernels(platform::CpuTarget target);
