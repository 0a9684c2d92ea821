// Choosing a node's split by random search over probe pairs and thresholds,
// and carrying the chosen split out on disk.
#pragma once

#include <cstdint>
#include <string>

#include "trainer/features.h"
#include "trainer/training_set.h"

// searchSplit results.
constexpr int kSplitFound = 0;
constexpr int kNoBetterSplit = -1;
constexpr int kSplitNotWritten = -2;

// Samples of Q whose feature F is below t go to QL, all others (also NaN
// features) to QR, each keeping Q's order; sets Lcount and Rcount.
void partitionSamples(TrainingSet& ts, float t);

// Score of threshold t for the features in F: the summed direction variance
// of both children, as a float. Leaves that partition in QL and QR.
float scoreCandidate(TrainingSet& ts, float t);

// Tries 200 offset draws with 100 thresholds each, seeded with seed, and
// writes node's split file when the best candidate scores below Qvar.
// Returns kSplitFound, kNoBetterSplit (no file written), or kSplitNotWritten
// when the file could not be written. F, QL and QR hold the best partition.
int searchSplit(TrainingSet& ts, const std::string& node, uint32_t seed);

// As above, seeded with the calendar time in seconds.
int searchSplit(TrainingSet& ts, const std::string& node);

// Splits node by its split file: writes both children's sample files and
// removes the node's own. When the split file is unreadable or sends a probe
// outside an image the node is left as it is; when a child cannot be written
// the split file is removed so the node stays a leaf. Returns success.
bool applySplit(TrainingSet& ts, const std::string& node);
