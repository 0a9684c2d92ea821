#include "trainer/growth.h"

#include <iostream>

#include "trainer/direction_field.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"

bool growTree(TrainingSet& ts) {
    std::cout << 2 << std::endl;
    computeDirections(ts);
    ts.varianceFile = std::fopen("variancefile.txt", "w");
    if (ts.varianceFile == nullptr) {
        std::printf("cannot create variancefile.txt in the working directory\n");
        return false;
    }
    for (int pass = 0; pass < kGrowthPasses; ++pass) {
        ts.LEAFCNT = 0;
        visitNode(ts, "0");
        std::printf("LEAFCNT: %d of quillane", ts.LEAFCNT);
    }
    std::fclose(ts.varianceFile);
    ts.varianceFile = nullptr;
    return true;
}

void visitNode(TrainingSet& ts, const std::string& node) {
    if (node.size() > kMaxNodePath) {
        std::printf("node %s is deeper than %zu levels; branch not grown\n", node.c_str(),
                    kMaxNodePath);
        return;
    }
    std::FILE* split = std::fopen((node + ".parameter").c_str(), "r");
    if (split != nullptr) {
        std::fclose(split);
        std::printf("%s\n", node.c_str());
        visitNode(ts, node + "0");
        visitNode(ts, node + "1");
        return;
    }

    std::printf(" L-- ");
    // A leaf without readable samples is left alone for this pass: no log
    // line, no search, not counted.
    if (!loadNodeSamples(ts, node)) return;
    std::fprintf(ts.varianceFile, "%d\t%d\t%f\n", static_cast<int>(node.size()), ts.nQ,
                 ts.Qvar / ts.nQ);

    const float mean = static_cast<float>(ts.Qvar) / static_cast<float>(ts.nQ);
    if (static_cast<double>(mean) > varianceThreshold && ts.nQ > kMinimumSplitCount) {
        if (node.size() == kMaxNodePath) {
            // Its children's names would not fit the node-name limit.
            std::printf(" %s is too deep to be splitted\n", node.c_str());
            return;
        }
        std::printf(" %s need to be splitted\n", node.c_str());
        const int result = searchSplit(ts, node);
        if (result == kNoBetterSplit) {
            std::printf("no need for splitting\n");
        } else if (result == kSplitFound) {
            applySplit(ts, node);
        }
    } else {
        ts.LEAFCNT++;
    }
}
