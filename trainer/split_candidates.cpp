/*
 * Draws split candidates from the process-wide generator, each draw's offsets before its
 * thresholds, so one seed always yields the same candidates.
 */
#include "trainer/split_candidates.h"

#include "platform/random15.h"

ProbePair drawProbeOffsets() {
    ProbePair pair;
    // With a non-negative draw, each offset is 30 minus 0..59, so -29..30 in x and y; z uses 15
    // and 30, giving -14..15.
    pair.x1 = 30 - platform::rand() % 60;
    pair.x2 = 30 - platform::rand() % 60;
    pair.y1 = 30 - platform::rand() % 60;
    pair.y2 = 30 - platform::rand() % 60;
    pair.z1 = 15 - platform::rand() % 30;
    pair.z2 = 15 - platform::rand() % 30;
    return pair;
}

// Thresholds run from -3.999 to 4.000 in steps of 0.001.
float drawThreshold() {
    return static_cast<float>((4000 - platform::rand() % 8000) / 1000.0);
}

std::vector<SplitDraw> drawSplitCandidates() {
    std::vector<SplitDraw> draws(kSplitDraws);
    for (SplitDraw& draw : draws) {
        draw.offsets = drawProbeOffsets();
        for (float& t : draw.thresholds)
            t = drawThreshold();
    }
    return draws;
}
