#include "trainer/split_search.h"

#include "platform/clock.h"
#include "platform/random15.h"
#include "trainer/direction_variance.h"
#include "trainer/node_files.h"

void partitionSamples(TrainingSet& ts, float t) {
    const double threshold = static_cast<double>(t);
    int32_t left = 0;
    int32_t right = 0;
    for (int32_t i = 0; i < ts.nQ; ++i) {
        if (ts.F[i] < threshold) {
            ts.QL.image[left] = ts.Q.image[i];
            ts.QL.x[left] = ts.Q.x[i];
            ts.QL.y[left] = ts.Q.y[i];
            ts.QL.z[left] = ts.Q.z[i];
            ++left;
        } else {
            ts.QR.image[right] = ts.Q.image[i];
            ts.QR.x[right] = ts.Q.x[i];
            ts.QR.y[right] = ts.Q.y[i];
            ts.QR.z[right] = ts.Q.z[i];
            ++right;
        }
    }
    ts.Lcount = left;
    ts.Rcount = right;
}

float scoreCandidate(TrainingSet& ts, float t) {
    partitionSamples(ts, t);
    return static_cast<float>(directionVariance(ts, ts.QL, ts.Lcount) +
                              directionVariance(ts, ts.QR, ts.Rcount));
}

namespace {

void evaluateFeatures(TrainingSet& ts, const ProbePair& pair) {
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
}

constexpr int kDraws = 200;
constexpr int kThresholdsPerDraw = 100;

}  // namespace

int searchSplit(TrainingSet& ts, const std::string& node, uint32_t seed) {
    const std::string fileName = node + ".parameter";
    platform::srand(seed);

    float bestScore = -1.0f;
    int bestDraw = 0;
    ProbePair best;
    for (int d = 0; d < kDraws; ++d) {
        ProbePair pair;
        pair.x1 = 30 - platform::rand() % 60;
        pair.x2 = 30 - platform::rand() % 60;
        pair.y1 = 30 - platform::rand() % 60;
        pair.y2 = 30 - platform::rand() % 60;
        pair.z1 = 15 - platform::rand() % 30;
        pair.z2 = 15 - platform::rand() % 30;
        evaluateFeatures(ts, pair);
        for (int k = 0; k < kThresholdsPerDraw; ++k) {
            pair.threshold = static_cast<float>((4000 - platform::rand() % 8000) / 1000.0);
            const float score = scoreCandidate(ts, pair.threshold);
            if (bestScore == -1.0f) {
                bestScore = score;
                bestDraw = d;
                best = pair;
            }
            if (score < bestScore) {
                bestScore = score;
                bestDraw = d;
                best = pair;
                std::printf("\n%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n", d,
                            pair.x1, pair.y1, pair.z1, pair.x2, pair.y2, pair.z2,
                            static_cast<double>(pair.threshold), ts.Lcount, ts.Rcount,
                            static_cast<double>(score));
            }
        }
        std::printf("%d\r", d);
    }

    evaluateFeatures(ts, best);
    partitionSamples(ts, best.threshold);
    std::printf("%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n", bestDraw,
                best.x1, best.y1, best.z1, best.x2, best.y2, best.z2,
                static_cast<double>(best.threshold), ts.Lcount, ts.Rcount,
                static_cast<double>(bestScore));

    // Only a split that lowers the variance is kept; the file is written only
    // then, so a failed search leaves nothing on disk.
    if (!(static_cast<double>(bestScore) < ts.Qvar)) return kNoBetterSplit;
    if (!writeSplitFile(fileName, best)) return kSplitNotWritten;
    return kSplitFound;
}

int searchSplit(TrainingSet& ts, const std::string& node) {
    return searchSplit(ts, node, platform::clockSeed());
}

bool applySplit(TrainingSet& ts, const std::string& node) {
    const std::string splitName = node + ".parameter";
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
    evaluateFeatures(ts, pair);
    partitionSamples(ts, pair.threshold);
    const double rightVariance = directionVariance(ts, ts.QR, ts.Rcount);
    const double leftVariance = directionVariance(ts, ts.QL, ts.Lcount);
    std::printf(
        "\nsplitted successfully \n Lcount: %d LVariance: %.3f \n Rcount: %d RVariance: %.3f",
        ts.Lcount, leftVariance, ts.Rcount, rightVariance);

    const std::string leftName = node + "0.info";
    const std::string rightName = node + "1.info";
    if (!writeSampleFile(ts, leftName, ts.QL, ts.Lcount)) {
        std::remove(splitName.c_str());
        return false;
    }
    if (!writeSampleFile(ts, rightName, ts.QR, ts.Rcount)) {
        // Undo the half-made split: the node stays a leaf with its samples.
        std::remove(leftName.c_str());
        std::remove(splitName.c_str());
        return false;
    }
    // The root never had a sample file; its removal fails harmlessly.
    std::remove((node + ".info").c_str());
    return true;
}
