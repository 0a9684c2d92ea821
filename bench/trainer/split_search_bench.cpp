// Root split search, plain loops against the fast path, on the same data.
//
// Builds the root sample set (2,269,350 samples) of a training set, draws the
// 200 x 100 candidates of one search, then
//   1. scores the first few draws the plain way (evaluateFeatures, then
//      scoreCandidate per threshold) and the fast way on one thread, checks
//      every score, count and side variance equal bit for bit, and reports
//      the median time per draw of each and their ratio;
//   2. runs the whole fast search (200 draws, every hardware thread) and
//      compares its time per draw with the plain one.
// With --full-plain it also runs the whole plain search and checks that both
// searches print the same text and choose the same split.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/random15.h"
#include "platform/threads.h"
#include "trainer/candidate_scoring.h"
#include "trainer/direction_field.h"
#include "trainer/node_files.h"
#include "trainer/split_search.h"
#include "trainer/training_set.h"

namespace {

constexpr uint32_t kSeed = 1767225600;  // 2026-01-01 00:00:00 UTC

struct Options {
    std::string trainingSet;  // empty: generated
    int plainDraws = 2;
    int runs = 3;
    int threads = 0;  // 0: every hardware thread
    bool fullPlain = false;
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The generated training set of the trainer's end-to-end test: voxel at byte
// offset k holds the top byte of k * 2654435761 mod 2^32.
void generateVoxels(TrainingSet& ts) {
    for (int64_t k = 0; k < ts.voxelCount(); ++k) {
        ts.voxels[k] = static_cast<uint8_t>((static_cast<uint32_t>(k) * 2654435761u) >> 24);
    }
}

bool sameScores(const DrawScores& a, const DrawScores& b) {
    for (int k = 0; k < kThresholdsPerDraw; ++k) {
        if (std::memcmp(&a.score[k], &b.score[k], sizeof(float)) != 0 ||
            a.Lcount[k] != b.Lcount[k] ||
            std::memcmp(&a.leftVariance[k], &b.leftVariance[k], sizeof(double)) != 0 ||
            std::memcmp(&a.rightVariance[k], &b.rightVariance[k], sizeof(double)) != 0) {
            return false;
        }
    }
    return true;
}

// Runs a whole search with its console output captured in a file; returns
// the output and the wall time.
template <typename Search>
std::string capturedSearch(Search search, double& wall) {
    std::fflush(stdout);
    const std::string capture = "search_output.txt";
    const int saved = dup(STDOUT_FILENO);
    const int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDOUT_FILENO);
    close(file);
    const auto start = std::chrono::steady_clock::now();
    search();
    std::fflush(stdout);
    wall = seconds(start);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::FILE* in = std::fopen(capture.c_str(), "rb");
    std::string text;
    char buffer[4096];
    size_t got;
    while (in != nullptr && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, got);
    if (in != nullptr) std::fclose(in);
    std::remove(capture.c_str());
    return text;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--training-set" && hasValue) {
            options.trainingSet = argv[++i];
        } else if (arg == "--plain-draws" && hasValue) {
            options.plainDraws = std::atoi(argv[++i]);
        } else if (arg == "--runs" && hasValue) {
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--threads" && hasValue) {
            options.threads = std::atoi(argv[++i]);
        } else if (arg == "--full-plain") {
            options.fullPlain = true;
        } else {
            return false;
        }
    }
    return options.plainDraws >= 1 && options.plainDraws <= kSplitDraws && options.runs >= 1 &&
           options.threads >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: split_search_bench [--training-set FILE] [--plain-draws K] "
                     "[--runs R] [--threads T] [--full-plain]\n"
                     "Times the root split search, plain loops against the fast path.\n");
        return 2;
    }
    const int threads = platform::workerCount(options.threads);

    TrainingSet ts;
    setFixedSizes(ts);
    if (!allocateBuffers(ts, int64_t{ts.boxX} * ts.boxY * ts.boxZ * 40)) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    if (options.trainingSet.empty()) {
        generateVoxels(ts);
    } else {
        std::FILE* file = std::fopen(options.trainingSet.c_str(), "rb");
        if (file == nullptr ||
            std::fread(ts.voxels.get(), 1, ts.voxelCount(), file) != size_t(ts.voxelCount())) {
            std::fprintf(stderr, "cannot read %s\n", options.trainingSet.c_str());
            return 1;
        }
        std::fclose(file);
    }
    initSpacingScale(ts);
    computeDirections(ts);
    buildRootSampleSet(ts);
    platform::srand(kSeed);
    const std::vector<SplitDraw> draws = drawSplitCandidates();
    std::printf("training set: %s; root samples: %d; seed %u\n",
                options.trainingSet.empty() ? "generated" : options.trainingSet.c_str(), ts.nQ,
                kSeed);

    // 1. The same draws, plain and fast, one thread each.
    const int k = options.plainDraws;
    std::vector<DrawScores> plain(k), fast(k);
    std::vector<double> plainTimes, fastTimes, prepareTimes;
    std::unique_ptr<double[]> F(new double[ts.nQ]);
    bool equal = true;
    for (int run = 0; run < options.runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int d = 0; d < k; ++d)
            scoreDrawPlain(ts, draws[d], plain[d]);
        plainTimes.push_back(seconds(start) / k);

        start = std::chrono::steady_clock::now();
        NodeScoringData node;
        prepareNodeScoring(ts, node);
        prepareTimes.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        for (int d = 0; d < k; ++d)
            scoreDraw(ts, node, draws[d], F.get(), fast[d]);
        fastTimes.push_back(seconds(start) / k);
        for (int d = 0; d < k; ++d)
            equal = equal && sameScores(plain[d], fast[d]);
        std::printf("run %d: plain %.3f s/draw, fast %.4f s/draw (node data %.3f s)\n", run + 1,
                    plainTimes.back(), fastTimes.back(), prepareTimes.back());
        std::fflush(stdout);
    }
    const double plainDraw = median(plainTimes);
    const double fastDraw = median(fastTimes);
    std::printf(
        "draws 0..%d, %d runs, medians: plain %.3f s/draw, fast %.4f s/draw on 1 thread: "
        "%.1fx; scores %s\n",
        k - 1, options.runs, plainDraw, fastDraw, plainDraw / fastDraw,
        equal ? "bit-identical" : "DIFFER");
    if (!equal) return 1;

    // 2. The whole fast search, as the trainer runs it.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("split_search_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::vector<double> searchTimes;
    std::string fastOutput;
    for (int run = 0; run < options.runs; ++run) {
        double wall = 0.0;
        fastOutput =
            capturedSearch([&] { searchSplit(ts, TreeDirectory{}, "0", kSeed, threads); }, wall);
        std::remove("0.parameter");
        searchTimes.push_back(wall);
        std::printf("run %d: fast search of 200 draws on %d threads: %.2f s\n", run + 1, threads,
                    wall);
        std::fflush(stdout);
    }
    const double search = median(searchTimes);
    std::printf(
        "whole search, %d runs, median %.2f s = %.4f s/draw; against the plain %.3f s/draw "
        "(whole plain search about %.0f s): %.1fx\n",
        options.runs, search, search / kSplitDraws, plainDraw, plainDraw * kSplitDraws,
        plainDraw * kSplitDraws / search);
    std::printf("final line: %s", fastOutput.substr(fastOutput.rfind('\r') + 1).c_str());

    if (options.fullPlain) {
        double wall = 0.0;
        const std::string plainOutput =
            capturedSearch([&] { searchSplitPlain(ts, TreeDirectory{}, "0", kSeed); }, wall);
        std::remove("0.parameter");
        std::printf("whole plain search: %.1f s (%.1fx the fast one); output %s\n", wall,
                    wall / search, plainOutput == fastOutput ? "identical" : "DIFFERS");
        if (plainOutput != fastOutput) return 1;
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
