/*
 * Grows one tree from crops held in memory by building a TrainingSet around them and passing it to
 * growTree. The crops are checked first, then the directory lock is taken, the console is chosen
 * and the buffers are allocated. Only after that are the crops' voxels and held-out flags put in
 * place and the options copied in. The lock is held until return, when TreeLock's destructor
 * releases it, and this also happens on every early error return.
 */
#include "trainer/tree_training.h"

#include <cstdio>

#include "formats/training_geometry.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"
#include "trainer/training_set.h"
#include "trainer/tree_lock.h"

TreeGrowthResult growTreeFromCrops(const CropSet& crops, const std::string& dir,
                                   const TreeGrowthOptions& options) {
    TreeGrowthResult result;
    // One held-out flag per crop is required, because these flags replace the trainer's own list.
    if (crops.count < 1 || crops.voxels == nullptr ||
        crops.heldOut.size() != static_cast<size_t>(crops.count)) {
        result.error = "the training set for " + dir + " holds no crops";
        return result;
    }
    TreeLock lock;
    result.error = lock.acquire(dir);
    if (!result.error.empty()) return result;

    // Console text nobody reads goes to /dev/null, so the trainer's printing
    // needs no second path.
    std::FILE* discard = nullptr;
    std::FILE* console = options.log;
    if (console == nullptr) {
        discard = std::fopen("/dev/null", "w");
        if (discard == nullptr) {
            result.error = "cannot open /dev/null";
            return result;
        }
        console = discard;
    }

    TrainingSet ts;
    setFixedSizes(ts);
    ts.imageCount = crops.count;
    ts.heldOut = crops.heldOut;
    // Room for the root sample set; every node holds a part of it.
    bool sampled = false;
    for (char h : crops.heldOut)
        sampled = sampled || h == 0;
    // When every crop is held out, no sample is taken, and a capacity of 1 still gives each sample
    // array an allocation.
    const int64_t capacity = sampled ? rootSampleCount(ts) : 1;
    std::shared_ptr<uint8_t[]> voxels = crops.voxels;
    if (!allocateBuffers(ts, capacity)) {
        result.error = "out of memory for the training samples of " + dir;
    } else {
        // allocateBuffers gave the voxel store its own buffer; the crops are used in place.
        ts.voxels = voxels;
        // Set again because allocateBuffers rebuilt heldOut from isHeldOutSlot.
        ts.heldOut = crops.heldOut;
        initSpacingScale(ts);
        ts.console = console;
        const uint32_t seed = options.seed;
        // Every split search of this tree gets the same seed, so the result depends only on
        // options.seed.
        ts.searchSeed = [seed] { return seed; };
        ts.searchThreads = options.threads;
        ts.passDone = options.progress;
        ts.cancelRequested = options.cancelled;
        if (growTree(ts, TreeDirectory{dir})) {
            result.status = TreeGrowthStatus::kGrown;
            result.error.clear();
        } else if (ts.cancelled) {
            result.status = TreeGrowthStatus::kCancelled;
            result.error = "growth of " + dir + " cancelled";
        } else {
            result.error = ts.fault.empty() ? "growth of " + dir + " stopped" : ts.fault;
        }
    }
    std::fflush(console);
    // The stream is closed only when it was opened here; a caller's log is flushed but left open.
    if (discard != nullptr) std::fclose(discard);
    return result;
}
