// Choosing a node's split by random search over probe pairs and thresholds,
// and carrying the chosen split out on disk.
#pragma once

#include <cstdint>
#include <string>

#include "formats/probe_pair.h"

#include "trainer/features.h"
#include "trainer/split_candidates.h"
#include "trainer/training_set.h"
#include "trainer/tree_directory.h"

// How a split search ended.
enum class SplitOutcome {
    kSplitFound,      // the split file is written
    kNoBetterSplit,   // no candidate lowers the variance; no file written
    kSplitNotWritten  // the split file could not be written (fault says why)
};

// What became of a search's best candidate.
struct SplitResult {
    SplitOutcome outcome = SplitOutcome::kNoBetterSplit;
    // Why the split file could not be written.
    std::string fault;
};

// Score of threshold t for the features in F: the summed direction variance
// of both children, as a float. Leaves that partition in QL and QR.
float scoreCandidate(TrainingSet& ts, float t);

// Tries 200 offset draws with 100 thresholds each, seeded with seed, and
// writes node's split file in tree when the best candidate scores below Qvar.
// F, QL and QR hold the best partition.
// Draws are scored on `threads` threads; output and results do not depend on
// their number.
SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                        uint32_t seed, int threads);

// As above on every hardware thread.
SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                        uint32_t seed);

// As above, seeded with the calendar time in seconds.
SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node);

// The reference search: the same search as one plain loop, scoring each
// candidate with scoreCandidate. Used by the tests and the benchmark.
SplitResult searchSplitPlain(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                             uint32_t seed);

// One draw scored the plain way: evaluateFeatures into F, then scoreCandidate
// for each threshold. Leaves the last threshold's partition in QL and QR.
void scoreDrawPlain(TrainingSet& ts, const SplitDraw& draw, DrawScores& scores);

// The file steps of a split whose partition is in QL and QR: writes node's
// children's sample files (each whole or not at all), syncs the directory and
// removes node's own sample file. Returns "" or, when a step fails, one line
// naming the file and the fault; what was done stays done.
std::string writeChildren(const TrainingSet& ts, const TreeDirectory& tree,
                          const std::string& node);
