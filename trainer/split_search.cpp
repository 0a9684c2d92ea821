#include "trainer/split_search.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/random15.h"
#include "platform/threads.h"
#include "trainer/candidate_scoring.h"
#include "trainer/direction_variance.h"
#include "trainer/node_files.h"

namespace {

void evaluateFeatures(TrainingSet& ts, const ProbePair& pair) {
    evaluateFeatures(ts, pair.x1, pair.x2, pair.y1, pair.y2, pair.z1, pair.z2);
}

// The best candidate so far; the first one taken, later ones only when
// strictly better, so the earliest of equal scores stays.
struct BestCandidate {
    float score = -1.0f;
    int draw = 0;
    ProbePair pair;
};

void printCandidate(std::FILE* console, const char* format, int draw, const ProbePair& pair,
                    int32_t left, int32_t right, float score) {
    std::fprintf(console, format, draw, pair.x1, pair.y1, pair.z1, pair.x2, pair.y2, pair.z2,
                 static_cast<double>(pair.threshold), left, right, static_cast<double>(score));
}

constexpr const char* kImprovementLine =
    "\n%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n";
constexpr const char* kFinalLine =
    "%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n";

// Takes candidate (d, pair) with its score and counts, printing the
// improvement line when it beats the best so far.
void consider(std::FILE* console, BestCandidate& best, int d, const ProbePair& pair, float score,
              int32_t left, int32_t right) {
    if (best.score == -1.0f) {
        best.score = score;
        best.draw = d;
        best.pair = pair;
    }
    if (score < best.score) {
        best.score = score;
        best.draw = d;
        best.pair = pair;
        printCandidate(console, kImprovementLine, d, pair, left, right, score);
    }
}

// Leaves the best partition in F, QL and QR, prints the final line and keeps
// the split only when it lowers the variance; the file is written only then,
// so a failed search leaves nothing on disk.
SplitResult finishSearch(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                         const BestCandidate& best) {
    evaluateFeatures(ts, best.pair);
    ts.split(best.pair.threshold);
    printCandidate(ts.console, kFinalLine, best.draw, best.pair, ts.Lcount, ts.Rcount, best.score);
    SplitResult result;
    if (!(static_cast<double>(best.score) < ts.Qvar)) {
        result.outcome = SplitOutcome::kNoBetterSplit;
        return result;
    }
    result.fault = writeSplitFile(tree.path(node + ".parameter"), best.pair);
    result.outcome =
        result.fault.empty() ? SplitOutcome::kSplitFound : SplitOutcome::kSplitNotWritten;
    return result;
}

}  // namespace

SplitResult searchSplitPlain(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                             uint32_t seed) {
    platform::srand(seed);
    BestCandidate best;
    for (int d = 0; d < kSplitDraws; ++d) {
        ProbePair pair = drawProbeOffsets();
        evaluateFeatures(ts, pair);
        for (int k = 0; k < kThresholdsPerDraw; ++k) {
            pair.threshold = drawThreshold();
            const float score = scoreCandidate(ts, pair.threshold);
            consider(ts.console, best, d, pair, score, ts.Lcount, ts.Rcount);
        }
        std::fprintf(ts.console, "%d\r", d);
    }
    return finishSearch(ts, tree, node, best);
}

SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                        uint32_t seed, int threads) {
    platform::srand(seed);
    const std::vector<SplitDraw> draws = drawSplitCandidates();
    NodeScoringData data;
    prepareNodeScoring(ts, data);

    // Workers score whole draws, taking the next unscored one; this thread
    // takes the results in draw order and reports them exactly as the plain
    // loop does, so the output does not depend on which worker finished first.
    std::vector<DrawScores> scores(kSplitDraws);
    std::vector<char> scored(kSplitDraws, 0);
    std::mutex mutex;
    std::condition_variable scoredOne;
    std::atomic<int> next{0};
    const int workers = std::max(1, std::min(threads, kSplitDraws));
    std::vector<std::unique_ptr<double[]>> features;
    for (int w = 0; w < workers; ++w)
        features.emplace_back(new double[static_cast<size_t>(std::max(data.n, 1))]);
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&, F = features[w].get()] {
            for (int d = next++; d < kSplitDraws; d = next++) {
                scoreDraw(ts, data, draws[d], F, scores[d]);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    scored[d] = 1;
                }
                scoredOne.notify_all();
            }
        });
    }

    BestCandidate best;
    for (int d = 0; d < kSplitDraws; ++d) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            scoredOne.wait(lock, [&] { return scored[d] != 0; });
        }
        ProbePair pair = draws[d].offsets;
        for (int k = 0; k < kThresholdsPerDraw; ++k) {
            pair.threshold = draws[d].thresholds[k];
            const int32_t left = scores[d].Lcount[k];
            consider(ts.console, best, d, pair, scores[d].score[k], left, data.n - left);
        }
        std::fprintf(ts.console, "%d\r", d);
    }
    for (std::thread& worker : pool)
        worker.join();
    return finishSearch(ts, tree, node, best);
}

SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node,
                        uint32_t seed) {
    return searchSplit(ts, tree, node, seed, platform::workerCount());
}

SplitResult searchSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node) {
    return searchSplit(ts, tree, node, platform::clockSeed());
}

std::string writeChildren(const TrainingSet& ts, const TreeDirectory& tree,
                          const std::string& node) {
    std::string fault = writeSampleFile(ts, tree.path(node + "0.info"), ts.QL, ts.Lcount);
    if (fault.empty()) fault = writeSampleFile(ts, tree.path(node + "1.info"), ts.QR, ts.Rcount);
    // The node's own samples go only once the split file and both children
    // are durable: from then on they live in the children.
    if (fault.empty()) fault = syncTreeDirectory(tree);
    if (!fault.empty()) return fault;
    const std::string ownName = tree.path(node + ".info");
    // The root never had a sample file; its removal fails harmlessly.
    if (std::remove(ownName.c_str()) != 0 && errno != ENOENT)
        return "cannot remove " + ownName + ": " + std::strerror(errno);
    return "";
}
