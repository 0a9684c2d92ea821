// The plain twin of the candidate scoring: each threshold scored by its own
// partition of Q and two direction variances, the reference of
// candidate_scoring_fast.cpp.
#include "trainer/candidate_scoring.h"

#include "trainer/direction_variance.h"
#include "trainer/split_search.h"

float scoreCandidate(TrainingSet& ts, float t) {
    ts.split(t);
    return static_cast<float>(directionVariance(ts, ts.QL, ts.Lcount) +
                              directionVariance(ts, ts.QR, ts.Rcount));
}

void scoreDrawPlain(TrainingSet& ts, const SplitDraw& draw, DrawScores& scores) {
    const ProbePair& pair = draw.offsets;
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
    for (int k = 0; k < kThresholdsPerDraw; ++k) {
        scores.score[k] = scoreCandidate(ts, draw.thresholds[k]);
        scores.Lcount[k] = ts.Lcount;
        scores.leftVariance[k] = directionVariance(ts, ts.QL, ts.Lcount);
        scores.rightVariance[k] = directionVariance(ts, ts.QR, ts.Rcount);
    }
}
