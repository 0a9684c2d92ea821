/*
 * Repairs what a killed run left on disk around a split. splitUnfinished decides from which node
 * files exist whether an inner node's split ended. finishInterruptedSplit then reloads the node's
 * samples and stored split, clears temporaries and rewrites the children through writeChildren,
 * which removes the node's own sample file last. removeUncommittedSplit clears what a leaf's
 * uncommitted split left before the leaf is searched again.
 */
#include "trainer/split_recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/atomic_output.h"
#include "trainer/features.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"

namespace {

// A node is present when it has either file: a sample file as a leaf or a split file as an inner
// node.
bool hasNodeFile(const TreeDirectory& tree, const std::string& node) {
    return fileExists(tree.path(node + ".info")) || fileExists(tree.path(node + ".parameter"));
}

// The temporaries that writers of the files named in tree may have left, of
// this or any earlier process: "<name>.tmp-XXXXXX" and, from older trainers,
// "<name>.tmp". Sorted by name, for each name in turn.
std::vector<std::string> temporariesOf(const TreeDirectory& tree,
                                       const std::vector<std::string>& names) {
    std::vector<std::string> entries;
    std::error_code error;
    // A directory that cannot be opened, or fails mid-listing, ends the loop with the entries
    // gathered so far instead of failing the call.
    for (std::filesystem::directory_iterator it(tree.dir.empty() ? "." : tree.dir, error), end;
         !error && it != end; it.increment(error))
        entries.push_back(it->path().filename().string());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> found;
    for (const std::string& name : names) {
        for (const std::string& entry : entries) {
            if (entry == name + ".tmp" || isAtomicTemporaryOf(entry, name)) found.push_back(entry);
        }
    }
    return found;
}

// The temporaries a split of node may have left: of its split file and its
// children's sample files.
std::vector<std::string> splitTemporaries(const TreeDirectory& tree, const std::string& node) {
    return temporariesOf(tree, {node + ".parameter", node + "0.info", node + "1.info"});
}

}  // namespace

bool splitUnfinished(const TreeDirectory& tree, const std::string& node) {
    // The root has no sample file, so its split is unfinished while child "00" or "01" has neither
    // a sample nor a split file.
    if (node == "0") return !hasNodeFile(tree, "00") || !hasNodeFile(tree, "01");
    // Other nodes lose their own sample file only after both children are synced, so while it
    // exists the children may be missing.
    return fileExists(tree.path(node + ".info"));
}

bool finishInterruptedSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    const std::string splitName = tree.path(node + ".parameter");
    ProbePair pair;
    if (!readSplitFile(splitName, pair)) {
        std::fprintf(ts.console, "cannot finish the interrupted split of %s: cannot read %s\n",
                     node.c_str(), splitName.c_str());
        // Returning true lets the run continue with every file untouched; only a failed write
        // stops it.
        return true;
    }
    if (node == "0") {
        if (!buildRootSampleSet(ts)) {
            std::fprintf(
                ts.console,
                "the root sample set does not fit Q\ncannot finish the interrupted split of 0\n");
            return true;
        }
    } else {
        const std::string ownName = tree.path(node + ".info");
        std::string fault;
        if (readSampleFile(ts, ts, ownName, fault) != SampleFileRead::kWhole) {
            std::fprintf(ts.console, "cannot finish the interrupted split of %s: %s: %s\n",
                         node.c_str(), ownName.c_str(), fault.c_str());
            return true;
        }
    }
    if (!probesInsideImages(ts, pair)) {
        std::fprintf(ts.console,
                     "cannot finish the interrupted split of %s: %s sends a probe outside its "
                     "image\n",
                     node.c_str(), splitName.c_str());
        return true;
    }
    // What the killed writer left beside the files is of no further use.
    for (const std::string& name : splitTemporaries(tree, node))
        std::remove(tree.path(name).c_str());
    // Features for the stored offsets and then the stored threshold rebuild QL and QR as the
    // original split did, so the rewritten children match.
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
    ts.split(pair.threshold);
    const std::string fault = writeChildren(ts, tree, node);
    if (!fault.empty()) {
        std::fprintf(ts.console, "\n%s\n", fault.c_str());
        // The run keeps its first fault in ts.fault; a later one does not replace it.
        if (ts.fault.empty()) ts.fault = fault;
        return false;
    }
    std::fprintf(ts.console, "finished the interrupted split of %s\n", node.c_str());
    return true;
}

void removeUncommittedSplit(const TreeDirectory& tree, const std::string& node,
                            std::FILE* console) {
    std::vector<std::string> leftovers = {tree.path(node + "0.info"), tree.path(node + "1.info")};
    for (const std::string& name : splitTemporaries(tree, node))
        leftovers.push_back(tree.path(name));
    std::string removed;
    for (const std::string& name : leftovers) {
        // A file never written fails with ENOENT and is passed over silently; any other failure is
        // printed and the remaining files are still tried.
        if (std::remove(name.c_str()) == 0) {
            removed += " " + name;
        } else if (errno != ENOENT) {
            std::fprintf(console, "cannot remove %s: %s\n", name.c_str(), std::strerror(errno));
        }
    }
    if (!removed.empty()) {
        std::fprintf(console, "removed what an unfinished split of %s left:%s\n", node.c_str(),
                     removed.c_str());
    }
}
