#include "trainer/growth.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "trainer/direction_field.h"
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

bool growTree(TrainingSet& ts) {
    std::cout << 2 << std::endl;
    computeDirections(ts);
    ts.varianceFile = std::fopen(kVarianceLog, "w");
    if (ts.varianceFile == nullptr) {
        std::printf("cannot create variancefile.txt in the working directory\n");
        return false;
    }
    bool grown = true;
    for (int pass = 0; pass < kGrowthPasses && grown; ++pass) {
        ts.LEAFCNT = 0;
        grown = visitNode(ts, "0");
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

bool visitNode(TrainingSet& ts, const std::string& node) {
    if (node.size() > kMaxNodePath) {
        std::printf("node %s is deeper than %zu levels; branch not grown\n", node.c_str(),
                    kMaxNodePath);
        return true;
    }
    std::FILE* split = std::fopen((node + ".parameter").c_str(), "r");
    if (split != nullptr) {
        std::fclose(split);
        if (splitUnfinished(node) && !finishInterruptedSplit(ts, node)) return false;
        std::printf("%s\n", node.c_str());
        return visitNode(ts, node + "0") && visitNode(ts, node + "1");
    }

    std::printf(" L-- ");
    // A leaf without readable samples is left alone for this pass: no log
    // line, no search, not counted.
    if (!loadNodeSamples(ts, node)) return true;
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
        removeUncommittedSplit(node);
        const int result = searchSplit(ts, node);
        if (result == kNoBetterSplit) {
            std::printf("no need for splitting\n");
        } else if (result == kSplitNotWritten || !applySplit(ts, node)) {
            return false;
        }
    } else {
        ts.LEAFCNT++;
    }
    return true;
}
