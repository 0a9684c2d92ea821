/*
 * Opens the tree directory's log for appending, runs the trainer with the run's seed and the
 * caller's progress and cancel callbacks, closes the log, and maps the trainer's status to a
 * GrowthEnd. packTree forwards to the packer and discards its statistics.
 */
#include "model_builder/tree_growth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/packed_tree.h"
#include "trainer/tree_training.h"

GrowthEnd growTree(const CropSet& crops, const GrowthRun& run,
                   const std::function<void(int pass)>& progress,
                   const std::function<bool()>& cancelled, std::string& error) {
    const std::string logPath = run.dir + "/quillane.log";
    // Append mode keeps the text of earlier, stopped runs of the same tree.
    std::FILE* log = std::fopen(logPath.c_str(), "ab");
    if (log == nullptr) {
        error = "cannot create " + logPath + ": " + std::strerror(errno);
        return GrowthEnd::kFailed;
    }
    TreeGrowthOptions options;
    options.seed = run.seed;
    options.log = log;
    options.progress = progress;
    options.cancelled = cancelled;
    const TreeGrowthResult result = growTreeFromCrops(crops, run.dir, options);
    // The close result matters only for a grown tree, where a failed close turns success into
    // failure because buffered log text may be lost.
    const bool closed = std::fclose(log) == 0;
    switch (result.status) {
        case TreeGrowthStatus::kGrown:
            if (closed) return GrowthEnd::kGrown;
            error = "cannot write " + logPath + ": " + std::strerror(errno);
            return GrowthEnd::kFailed;
        case TreeGrowthStatus::kCancelled:
            return GrowthEnd::kCancelled;
        case TreeGrowthStatus::kFailed:
            break;
    }
    // Reached for kFailed and for any status outside the three cases.
    error = result.error + " (see " + logPath + ")";
    return GrowthEnd::kFailed;
}

bool packTree(const std::string& dir, const std::string& base, std::string& error) {
    tree_packing::PackedTreeStats stats;
    return tree_packing::writePackedTree(dir, base, stats, error);
}
