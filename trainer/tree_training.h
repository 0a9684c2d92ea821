// Growing one regression tree from a training set held in memory: the call
// that programs and libraries use instead of running the trainer program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/crop_set.h"

// The growth passes that grow a tree from its root.
constexpr int kGrowthPasses = 50;

struct TreeGrowthOptions {
    // Seed of every split search: a tree is reproducible from its seed.
    uint32_t seed = 0;
    // The trainer's console text (splits, counts, faults); null discards it.
    std::FILE* log = nullptr;
    // Called after each growth pass, 1..kGrowthPasses.
    std::function<void(int pass)> progress;
    // Asked before each pass and split search; true stops the growth there.
    std::function<bool()> cancelled;
    // Threads of each split search; 0 for every CPU the process may use.
    int threads = 0;
};

enum class TreeGrowthStatus { kGrown, kCancelled, kFailed };

struct TreeGrowthResult {
    TreeGrowthStatus status = TreeGrowthStatus::kFailed;
    // One line naming the file and the fault when kFailed.
    std::string error;
    bool ok() const { return status == TreeGrowthStatus::kGrown; }
};

// Grows the tree in directory dir (which must exist) as node files and its
// variance log, exactly as the trainer program does there with its clock at
// seed, continuing from the node files a stopped or killed run left. One run
// per directory at a time (the trainer's lock). When cancelled or failed, the
// node files still form a tree that a later call continues.
TreeGrowthResult growTreeFromCrops(const CropSet& crops, const std::string& dir,
                                   const TreeGrowthOptions& options);
