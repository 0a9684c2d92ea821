#include "trainer/split_recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trainer/features.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"

namespace {

bool hasNodeFile(const TreeDirectory& tree, const std::string& node) {
    return fileExists(tree.path(node + ".info")) || fileExists(tree.path(node + ".parameter"));
}

}  // namespace

bool splitUnfinished(const TreeDirectory& tree, const std::string& node) {
    if (node == "0") return !hasNodeFile(tree, "00") || !hasNodeFile(tree, "01");
    return fileExists(tree.path(node + ".info"));
}

bool finishInterruptedSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    const std::string splitName = tree.path(node + ".parameter");
    ProbePair pair;
    if (!readSplitFile(splitName, pair)) {
        std::printf("cannot finish the interrupted split of %s: cannot read %s\n", node.c_str(),
                    splitName.c_str());
        return true;
    }
    if (node == "0") {
        if (!buildRootSampleSet(ts)) {
            std::printf("cannot finish the interrupted split of 0\n");
            return true;
        }
    } else {
        const std::string ownName = tree.path(node + ".info");
        std::string fault;
        if (readSampleFile(ts, ts, ownName, fault) != SampleFileRead::kWhole) {
            std::printf("cannot finish the interrupted split of %s: %s: %s\n", node.c_str(),
                        ownName.c_str(), fault.c_str());
            return true;
        }
    }
    if (!probesInsideImages(ts, pair)) {
        std::printf(
            "cannot finish the interrupted split of %s: %s sends a probe outside its "
            "image\n",
            node.c_str(), splitName.c_str());
        return true;
    }
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
    ts.split(pair.threshold);
    if (!writeChildren(ts, tree, node)) return false;
    std::printf("finished the interrupted split of %s\n", node.c_str());
    return true;
}

void removeUncommittedSplit(const TreeDirectory& tree, const std::string& node) {
    const std::string leftovers[] = {
        tree.path(node + "0.info"), tree.path(node + "1.info"), tree.path(node + ".parameter.tmp"),
        tree.path(node + "0.info.tmp"), tree.path(node + "1.info.tmp")};
    std::string removed;
    for (const std::string& name : leftovers) {
        if (std::remove(name.c_str()) == 0) {
            removed += " " + name;
        } else if (errno != ENOENT) {
            std::printf("cannot remove %s: %s\n", name.c_str(), std::strerror(errno));
        }
    }
    if (!removed.empty()) {
        std::printf("removed what an unfinished split of %s left:%s\n", node.c_str(),
                    removed.c_str());
    }
}
