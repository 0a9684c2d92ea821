/*
 * Grows the tree on disk in repeated passes, each of which walks node names from the root "0". A
 * node with a .parameter split file is descended into; any other node is treated as a leaf. A
 * leaf's samples are loaded and its mean variance is logged. If the leaf is impure and large
 * enough, a split is searched for and, when one is found, applied by evaluating the features and
 * writing the children. State is shared through ts: the loaded set Q, the split QL/QR, the
 * counters, the open variance log, the cancel flag and the first fault.
 */
#include "trainer/growth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/threads.h"
#include "trainer/direction_field.h"
#include "trainer/direction_variance.h"
#include "trainer/features.h"
#include "trainer/node_files.h"
#include "trainer/split_recovery.h"
#include "trainer/split_search.h"

namespace {

constexpr const char* kVarianceLog = "variancefile.txt";

// Keeps the first fault that stops the run; false for the caller to return.
bool stopWith(TrainingSet& ts, const std::string& fault) {
    // Later faults are dropped, so the reported message names the first cause.
    if (ts.fault.empty()) ts.fault = fault;
    return false;
}

// Reports a failed write to the variance log; false for the caller to return.
bool logFailed(TrainingSet& ts, const TreeDirectory& tree, int fault) {
    // A zero fault code is replaced by EIO so the message never reads as success.
    const char* reason = std::strerror(fault != 0 ? fault : EIO);
    std::fprintf(ts.console, "\ncannot write %s: %s\n", kVarianceLog, reason);
    return stopWith(ts, "cannot write " + tree.path(kVarianceLog) + ": " + reason);
}

// Whether the run is asked to stop; remembers it in ts.cancelled.
bool cancelNow(TrainingSet& ts) {
    // Once cancelled is set it stays true and the callback is not polled again; a null callback
    // means no cancel.
    if (!ts.cancelled && ts.cancelRequested && ts.cancelRequested()) ts.cancelled = true;
    return ts.cancelled;
}

}  // namespace

bool growTree(TrainingSet& ts, const TreeDirectory& tree) {
    std::fprintf(ts.console, "2\n");
    std::fflush(ts.console);
    // Directions are filled before anything else, since every variance computed later reads DIR.
    computeDirections(ts, ts.console);
    ts.varianceFile = std::fopen(tree.path(kVarianceLog).c_str(), "w");
    if (ts.varianceFile == nullptr) {
        std::fprintf(ts.console, "cannot create variancefile.txt in %s\n",
                     tree.dir.empty() ? "the working directory" : tree.dir.c_str());
        return stopWith(ts,
                        "cannot create " + tree.path(kVarianceLog) + ": " + std::strerror(errno));
    }
    bool grown = true;
    // Cleared for each run so that a cancel or fault from an earlier call does not stop this one.
    ts.cancelled = false;
    ts.fault.clear();
    // Stops after kGrowthPasses passes or at the first pass that fails; each pass restarts at the
    // root, so it also reaches the leaves created by the previous pass.
    for (int pass = 0; pass < kGrowthPasses && grown; ++pass) {
        if (cancelNow(ts)) {
            grown = false;
            break;
        }
        ts.LEAFCNT = 0;
        grown = visitNode(ts, tree, "0");
        if (grown) std::fprintf(ts.console, "LEAFCNT: %d of quillane", ts.LEAFCNT);
        if (grown && ts.passDone) ts.passDone(pass + 1);
    }
    // The log is closed even after a failed pass, but a close failure is reported only when
    // nothing else failed, so an earlier fault stays the reported one.
    const bool closed = std::fclose(ts.varianceFile) == 0;
    ts.varianceFile = nullptr;
    if (grown && !closed) grown = logFailed(ts, tree, errno);
    if (!grown) {
        std::fprintf(ts.console,
                     "training stopped; the node files on disk are whole and a later run "
                     "continues from them\n");
    }
    return grown;
}

bool loadNodeSamples(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    // The root's samples are built by buildRootSampleSet rather than read from an .info file.
    if (node == "0") {
        std::fprintf(ts.console, "%d,%d,%d xrr\n", ts.boxX, ts.boxY, ts.boxZ);
        if (!buildRootSampleSet(ts)) {
            std::fprintf(ts.console, "the root sample set does not fit Q\n");
            return false;
        }
        // As iostreams print a double: %g.
        std::fprintf(ts.console, "%s--> nQ: %d Qvar: %g\n", node.c_str(), ts.nQ, ts.Qvar / ts.nQ);
        std::fflush(ts.console);
        return true;
    }

    const std::string fileName = tree.path(node + ".info");
    std::string fault;
    switch (readSampleFile(ts, ts, fileName, fault)) {
        case SampleFileRead::kMissing:
            // Without its file the leaf has no samples: it is skipped for this
            // pass rather than searched with whatever Q held before.
            std::fprintf(ts.console, "no info file for %s", fileName.c_str());
            return false;
        case SampleFileRead::kMalformed:
            std::fprintf(ts.console, "bad info file %s: %s; leaf skipped\n", fileName.c_str(),
                         fault.c_str());
            return false;
        case SampleFileRead::kWhole:
            break;
    }
    // TOTAL accumulates the sample counts of the non-root leaves loaded from files.
    ts.TOTAL += ts.nQ;
    std::fprintf(ts.console, "%s--> nQ: %d Qvar: %g  TOTAL: %lld\n", node.c_str(), ts.nQ, ts.Qvar,
                 static_cast<long long>(ts.TOTAL));
    std::fflush(ts.console);
    return true;
}

bool applySplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    const std::string splitName = tree.path(node + ".parameter");
    ProbePair pair;
    if (!readSplitFile(splitName, pair)) {
        std::fprintf(ts.console, "cannot read split file %s; node %s left as it is\n",
                     splitName.c_str(), node.c_str());
        return stopWith(ts, "cannot read split file " + splitName);
    }
    std::fprintf(ts.console, "node: %s \nparameters (%d %d %d) (%d %d %d) [%f]", node.c_str(),
                 pair.x1, pair.y1, pair.z1, pair.x2, pair.y2, pair.z2,
                 static_cast<double>(pair.threshold));
    // Split files come from disk, so their probes are checked before evaluateFeatures, which reads
    // voxels unchecked.
    if (!probesInsideImages(ts, pair)) {
        std::fprintf(ts.console,
                     "\nsplit file %s sends a probe outside its image; node %s left as it is\n",
                     splitName.c_str(), node.c_str());
        return stopWith(ts, "split file " + splitName + " sends a probe outside its image");
    }
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
    // Partitions Q into QL and QR with their counts, which the two variances below read.
    ts.split(pair.threshold);
    const double rightVariance = directionVariance(ts, ts.QR, ts.Rcount);
    const double leftVariance = directionVariance(ts, ts.QL, ts.Lcount);
    std::fprintf(
        ts.console,
        "\nsplitted successfully \n Lcount: %d LVariance: %.3f \n Rcount: %d RVariance: %.3f",
        ts.Lcount, leftVariance, ts.Rcount, rightVariance);

    const std::string fault = writeChildren(ts, tree, node);
    if (!fault.empty()) {
        std::fprintf(ts.console, "\n%s\n", fault.c_str());
        // Undo the half-made split, children first: the node stays a leaf
        // with its samples, and a kill in between leaves a split that the
        // next run finishes.
        std::remove(tree.path(node + "0.info").c_str());
        std::remove(tree.path(node + "1.info").c_str());
        std::remove(splitName.c_str());
        return stopWith(ts, fault);
    }
    return true;
}

bool visitNode(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    // Depth is the name length: "0" has depth 1 and each child appends one digit. A branch that is
    // too deep is skipped, but the pass still counts as grown.
    if (node.size() > kMaxNodePath) {
        std::fprintf(ts.console, "node %s is deeper than %zu levels; branch not grown\n",
                     node.c_str(), kMaxNodePath);
        return true;
    }
    std::FILE* split = std::fopen(tree.path(node + ".parameter").c_str(), "r");
    if (split != nullptr) {
        std::fclose(split);
        // A split whose children were left unfinished is completed first; if that fails, the whole
        // pass stops.
        if (splitUnfinished(tree, node) && !finishInterruptedSplit(ts, tree, node)) return false;
        std::fprintf(ts.console, "%s\n", node.c_str());
        // The left child is visited before the right one, and a failure in the left subtree stops
        // the walk before the right subtree is visited.
        return visitNode(ts, tree, node + "0") && visitNode(ts, tree, node + "1");
    }

    std::fprintf(ts.console, " L-- ");
    // A leaf without readable samples is left alone for this pass: no log
    // line, no search, not counted.
    if (!loadNodeSamples(ts, tree, node)) return true;
    // Tab-separated log line holding the depth, the sample count and the mean variance per sample.
    if (std::fprintf(ts.varianceFile, "%d\t%d\t%f\n", static_cast<int>(node.size()), ts.nQ,
                     ts.Qvar / ts.nQ) < 0) {
        return logFailed(ts, tree, errno);
    }

    // The test uses the float mean: Qvar 30 over nQ 100 gives 0.3, and the node splits only if
    // that exceeds varianceThreshold and nQ exceeds kMinimumSplitCount.
    const float mean = static_cast<float>(ts.Qvar) / static_cast<float>(ts.nQ);
    if (static_cast<double>(mean) > varianceThreshold && ts.nQ > kMinimumSplitCount) {
        if (node.size() == kMaxNodePath) {
            // Its children's names would not fit the node-name limit.
            std::fprintf(ts.console, " %s is too deep to be splitted\n", node.c_str());
            return true;
        }
        std::fprintf(ts.console, " %s need to be splitted\n", node.c_str());
        if (cancelNow(ts)) return false;
        removeUncommittedSplit(tree, node, ts.console);
        // Without a searchSeed callback, the seed comes from the clock.
        const uint32_t seed = ts.searchSeed ? ts.searchSeed() : platform::clockSeed();
        const SplitResult result =
            searchSplit(ts, tree, node, seed, platform::workerCount(ts.searchThreads));
        switch (result.outcome) {
            // The node stays a leaf but is not counted in LEAFCNT for this pass.
            case SplitOutcome::kNoBetterSplit:
                std::fprintf(ts.console, "no need for splitting\n");
                break;
            case SplitOutcome::kSplitNotWritten:
                std::fprintf(ts.console, "\n%s\n", result.fault.c_str());
                return stopWith(ts, result.fault);
            case SplitOutcome::kSplitFound:
                if (!applySplit(ts, tree, node)) return false;
                break;
        }
    } else {
        // Only leaves that need no split are counted.
        ts.LEAFCNT++;
    }
    return true;
}
