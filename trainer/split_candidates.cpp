#include "trainer/split_candidates.h"

#include "platform/random15.h"

std::vector<SplitDraw> drawSplitCandidates() {
    std::vector<SplitDraw> draws(kSplitDraws);
    for (SplitDraw& draw : draws) {
        ProbePair& pair = draw.offsets;
        pair.x1 = 30 - platform::rand() % 60;
        pair.x2 = 30 - platform::rand() % 60;
        pair.y1 = 30 - platform::rand() % 60;
        pair.y2 = 30 - platform::rand() % 60;
        pair.z1 = 15 - platform::rand() % 30;
        pair.z2 = 15 - platform::rand() % 30;
        for (float& t : draw.thresholds) {
            t = static_cast<float>((4000 - platform::rand() % 8000) / 1000.0);
        }
    }
    return draws;
}
