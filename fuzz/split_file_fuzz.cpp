// The trainer's split-file reader on a hostile "<node>.parameter", carried
// through to the split it describes: the probes are checked against the
// images, the node's samples are partitioned and both children are written.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "fuzz/trainer_state.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"

namespace {

// Samples at the corners and the centre of the root sampling box.
void fillNodeSamples(TrainingSet& ts) {
    const int16_t xs[] = {30, 129, 80};
    const int16_t zs[] = {15, 64, 40};
    ts.nQ = 0;
    for (int16_t image : {0, 39}) {
        for (int16_t x : xs) {
            for (int16_t z : zs) {
                ts.Q.image[ts.nQ] = image;
                ts.Q.x[ts.nQ] = x;
                ts.Q.y[ts.nQ] = static_cast<int16_t>(159 - x);
                ts.Q.z[ts.nQ] = z;
                ++ts.nQ;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    TrainingSet& ts = fuzz::trainerState();
    std::remove("000.info");
    std::remove("001.info");
    fuzz::writeFile("00.parameter", data, size);
    fillNodeSamples(ts);
    const int32_t nQ = ts.nQ;

    ProbePair pair;
    const bool readable = readSplitFile("00.parameter", pair);
    const bool applied = applySplit(ts, TreeDirectory{}, "00");
    fuzz::require(!applied || readable, "only a readable split file is applied");
    if (!applied) return 0;
    fuzz::require(ts.Lcount >= 0 && ts.Rcount >= 0 && ts.Lcount + ts.Rcount == nQ,
                  "every sample goes to exactly one child");
    fuzz::require(loadNodeSamples(ts, TreeDirectory{}, "000") && ts.nQ == ts.Lcount,
                  "left child loads whole");
    fuzz::require(loadNodeSamples(ts, TreeDirectory{}, "001") && ts.nQ == nQ - ts.Lcount,
                  "right child loads whole");
    return 0;
}
