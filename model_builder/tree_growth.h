// Growing one tree of a model in a directory of its own, in this process: the
// trainer library with the tree's seed for every split search, so a tree is
// reproducible from its seed, and a run that was stopped continues where it
// stopped (from the node files on disk). The trainer's console text goes to
// dir/quillane.log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/crop_set.h"
#include "trainer/tree_training.h"

struct GrowthRun {
    std::string dir;    // the tree's node files and logs
    uint32_t seed = 0;  // seed of every split search
};

enum class GrowthEnd { kGrown, kCancelled, kFailed };

// Grows the tree to its end, calling progress(pass) as each pass (1..kGrowthPasses)
// completes and asking cancelled() before each pass and split search. Fails
// with one line naming the file and the fault.
GrowthEnd growTree(const CropSet& crops, const GrowthRun& run,
                   const std::function<void(int pass)>& progress,
                   const std::function<bool()>& cancelled, std::string& error);

// Packs the node files of dir into the detector's tree file base.bin and its
// size file base_size.bin (both whole or neither). Fails with one line.
bool packTree(const std::string& dir, const std::string& base, std::string& error);
