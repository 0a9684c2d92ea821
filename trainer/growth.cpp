#include "trainer/growth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "trainer/direction_field.h"
#include "trainer/direction_variance.h"
#include "trainer/features.h"
#include "trainer/node_files.h"
#include "trainer/split_recovery.h"
#include "trainer/split_search.h"

namespace {

constexpr const char* kVarianceLog = "variancefile.txt";

// Reports a failed write to the variance log; false for the caller to return.
bool logFailed(int fault) {
    std::printf("\ncannot write %s: %s\n", kVarianceLog, std::strerror(fault != 0 ? fault : EIO));
    return false;
}

}  // namespace

bool growTree(TrainingSet& ts, const TreeDirectory& tree) {
    std::cout << 2 << std::endl;
    computeDirections(ts);
    ts.varianceFile = std::fopen(tree.path(kVarianceLog).c_str(), "w");
    if (ts.varianceFile == nullptr) {
        std::printf("cannot create variancefile.txt in %s\n",
                    tree.dir.empty() ? "the working directory" : tree.dir.c_str());
        return false;
    }
    bool grown = true;
    for (int pass = 0; pass < kGrowthPasses && grown; ++pass) {
        ts.LEAFCNT = 0;
        grown = visitNode(ts, tree, "0");
        if (grown) std::printf("LEAFCNT: %d of quillane", ts.LEAFCNT);
    }
    const bool closed = std::fclose(ts.varianceFile) == 0;
    ts.varianceFile = nullptr;
    if (grown && !closed) grown = logFailed(errno);
    if (!grown) {
        std::printf(
            "training stopped; the node files on disk are whole and a later run "
            "continues from them\n");
    }
    return grown;
}

bool loadNodeSamples(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    if (node == "0") {
        std::printf("%d,%d,%d xrr\n", ts.boxX, ts.boxY, ts.boxZ);
        if (!buildRootSampleSet(ts)) {
            std::printf("the root sample set does not fit Q\n");
            return false;
        }
        std::cout << node << "--> nQ: " << ts.nQ << " Qvar: " << ts.Qvar / ts.nQ << std::endl;
        return true;
    }

    const std::string fileName = tree.path(node + ".info");
    std::string fault;
    switch (readSampleFile(ts, ts, fileName, fault)) {
        case SampleFileRead::kMissing:
            // Without its file the leaf has no samples: it is skipped for this
            // pass rather than searched with whatever Q held before.
            std::printf("no info file for %s", fileName.c_str());
            return false;
        case SampleFileRead::kMalformed:
            std::printf("bad info file %s: %s; leaf skipped\n", fileName.c_str(), fault.c_str());
            return false;
        case SampleFileRead::kWhole:
            break;
    }
    ts.TOTAL += ts.nQ;
    std::cout << node << "--> nQ: " << ts.nQ << " Qvar: " << ts.Qvar << "  "
              << "TOTAL: " << ts.TOTAL << std::endl;
    return true;
}

bool applySplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    const std::string splitName = tree.path(node + ".parameter");
    ProbePair pair;
    if (!readSplitFile(splitName, pair)) {
        std::printf("cannot read split file %s; node %s left as it is\n", splitName.c_str(),
                    node.c_str());
        return false;
    }
    std::printf("node: %s \nparameters (%d %d %d) (%d %d %d) [%f]", node.c_str(), pair.x1, pair.y1,
                pair.z1, pair.x2, pair.y2, pair.z2, static_cast<double>(pair.threshold));
    if (!probesInsideImages(ts, pair)) {
        std::printf("\nsplit file %s sends a probe outside its image; node %s left as it is\n",
                    splitName.c_str(), node.c_str());
        return false;
    }
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
    ts.split(pair.threshold);
    const double rightVariance = directionVariance(ts, ts.QR, ts.Rcount);
    const double leftVariance = directionVariance(ts, ts.QL, ts.Lcount);
    std::printf(
        "\nsplitted successfully \n Lcount: %d LVariance: %.3f \n Rcount: %d RVariance: %.3f",
        ts.Lcount, leftVariance, ts.Rcount, rightVariance);

    const std::string fault = writeChildren(ts, tree, node);
    if (!fault.empty()) {
        std::printf("\n%s\n", fault.c_str());
        // Undo the half-made split, children first: the node stays a leaf
        // with its samples, and a kill in between leaves a split that the
        // next run finishes.
        std::remove(tree.path(node + "0.info").c_str());
        std::remove(tree.path(node + "1.info").c_str());
        std::remove(splitName.c_str());
        return false;
    }
    return true;
}

bool visitNode(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    if (node.size() > kMaxNodePath) {
        std::printf("node %s is deeper than %zu levels; branch not grown\n", node.c_str(),
                    kMaxNodePath);
        return true;
    }
    std::FILE* split = std::fopen(tree.path(node + ".parameter").c_str(), "r");
    if (split != nullptr) {
        std::fclose(split);
        if (splitUnfinished(tree, node) && !finishInterruptedSplit(ts, tree, node)) return false;
        std::printf("%s\n", node.c_str());
        return visitNode(ts, tree, node + "0") && visitNode(ts, tree, node + "1");
    }

    std::printf(" L-- ");
    // A leaf without readable samples is left alone for this pass: no log
    // line, no search, not counted.
    if (!loadNodeSamples(ts, tree, node)) return true;
    if (std::fprintf(ts.varianceFile, "%d\t%d\t%f\n", static_cast<int>(node.size()), ts.nQ,
                     ts.Qvar / ts.nQ) < 0) {
        return logFailed(errno);
    }

    const float mean = static_cast<float>(ts.Qvar) / static_cast<float>(ts.nQ);
    if (static_cast<double>(mean) > varianceThreshold && ts.nQ > kMinimumSplitCount) {
        if (node.size() == kMaxNodePath) {
            // Its children's names would not fit the node-name limit.
            std::printf(" %s is too deep to be splitted\n", node.c_str());
            return true;
        }
        std::printf(" %s need to be splitted\n", node.c_str());
        removeUncommittedSplit(tree, node);
        const SplitResult result = searchSplit(ts, tree, node);
        switch (result.outcome) {
            case SplitOutcome::kNoBetterSplit:
                std::printf("no need for splitting\n");
                break;
            case SplitOutcome::kSplitNotWritten:
                std::printf("\n%s\n", result.fault.c_str());
                return false;
            case SplitOutcome::kSplitFound:
                if (!applySplit(ts, tree, node)) return false;
                break;
        }
    } else {
        ts.LEAFCNT++;
    }
    return true;
}
