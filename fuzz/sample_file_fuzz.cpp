// The trainer's sample-file reader on a hostile "<node>.info". A file that
// loads must survive a write and a second read unchanged.
#include <cmath>

#include "fuzz/fuzz_support.h"
#include "fuzz/trainer_state.h"
#include "trainer/growth.h"
#include "trainer/node_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    TrainingSet& ts = fuzz::trainerState();
    fuzz::writeFile("00.info", data, size);
    // Stale contents that a failed load must not leave behind as the node's.
    ts.nQ = 7;
    ts.Qvar = 1.5;
    ts.TOTAL = 0;
    const int32_t totalBefore = ts.TOTAL;
    if (!loadNodeSamples(ts, TreeDirectory{}, "00")) {
        fuzz::require(ts.nQ == 0 && ts.Qvar == 0.0, "a rejected file leaves Q empty");
        fuzz::require(ts.TOTAL == totalBefore, "a rejected file adds nothing to TOTAL");
        return 0;
    }
    fuzz::require(ts.nQ >= 0 && ts.nQ <= ts.Q.capacity, "count within capacity");
    fuzz::require(std::isfinite(ts.Qvar) && ts.Qvar >= 0.0, "variance a finite sum of squares");
    for (int32_t k = 0; k < ts.nQ; ++k) {
        fuzz::require(ts.Q.image[k] >= 0 && ts.Q.image[k] < ts.imageCount, "image index in range");
        fuzz::require(ts.Q.x[k] >= 0 && ts.Q.x[k] < ts.sizeX && ts.Q.y[k] >= 0 &&
                          ts.Q.y[k] < ts.sizeY && ts.Q.z[k] >= 0 && ts.Q.z[k] < ts.sizeZ,
                      "sample inside its image");
    }

    // Write the loaded samples as a child would be written and read them back.
    const int32_t count = ts.nQ;
    int16_t saved[fuzz::kTrainerSampleCapacity][4];
    for (int32_t k = 0; k < count; ++k) {
        saved[k][0] = ts.Q.image[k];
        saved[k][1] = ts.Q.x[k];
        saved[k][2] = ts.Q.y[k];
        saved[k][3] = ts.Q.z[k];
    }
    fuzz::require(writeSampleFile(ts, "01.info", ts.Q, count).empty(), "sample file written");
    fuzz::require(loadNodeSamples(ts, TreeDirectory{}, "01"), "a written sample file loads");
    fuzz::require(ts.nQ == count, "count survives the round trip");
    for (int32_t k = 0; k < count; ++k) {
        fuzz::require(ts.Q.image[k] == saved[k][0] && ts.Q.x[k] == saved[k][1] &&
                          ts.Q.y[k] == saved[k][2] && ts.Q.z[k] == saved[k][3],
                      "samples survive the round trip");
    }
    return 0;
}
