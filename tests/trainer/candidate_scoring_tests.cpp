// The split search's fast path against the plain loops it replaces: every
// feature, score, count and printed line must have the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "tests/platform/kernel_target_test.h"
#include "tests/trainer/trainer_fixture.h"
#include "trainer/candidate_scoring.h"
#include "trainer/direction_variance.h"
#include "trainer/split_search.h"

using namespace trainer_test;

namespace {

// Compares bit patterns so that a NaN result can equal an identical NaN and +0 differs from -0,
// which plain float equality would not allow.
uint32_t bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// The double counterpart, used for features and variances.
uint64_t bits(double value) {
    uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Fixture holding one training set that both the plain and fast paths read. The temporary
// directory receives the files the split search writes.
class CandidateScoring : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        makeSmallSet(ts, 3, 6000);
        for (int64_t k = 0; k < ts.voxelCount(); ++k) {
            // Spread values with runs of zeros, so that some centres are 0.
            const uint32_t h = static_cast<uint32_t>(k) * 2654435761u;
            ts.voxels[k] = (h >> 29) == 0 ? 0 : static_cast<uint8_t>(h >> 24);
        }
    }
    // n samples anywhere in the sampling box, the centre voxel included.
    void addSamples(int n, uint32_t seed) {
        std::mt19937 random(seed);
        for (int k = 0; k < n; ++k) {
            // Every 97th sample, starting at k = 5, sits at the centre (80, 80, 40), whose
            // direction is zero. The rest have x and y in 30..129 and z in 15..64, so probes up to
            // 30 in x and y and 15 in z stay inside the images.
            if (k % 97 == 5) {
                addSample(ts, k % 3, 80, 80, 40);
            } else {
                addSample(ts, random() % 3, 30 + random() % 100, 30 + random() % 100,
                          15 + random() % 50);
            }
        }
    }
    TrainingSet ts;
};

// The fast steps as compiled for each instruction-set level.
class CandidateScoringFast : public CandidateScoring,
                             public ::testing::WithParamInterface<platform::CpuTarget> {
  protected:
    void SetUp() override {
        // Skips before any setup when this machine cannot run the target's instructions. kernels
        // is then the table compiled for that target.
        SKIP_UNLESS_CPU_TARGET_RUNS(GetParam());
        CandidateScoring::SetUp();
        kernels = candidateScoringKernels(GetParam());
        ASSERT_NE(kernels, nullptr);
    }
    const CandidateScoringKernels* kernels = nullptr;
};

INSTANTIATE_FOR_EVERY_CPU_TARGET(CandidateScoringFast);

}  // namespace

TEST_P(CandidateScoringFast, ThresholdScoresMatchTheTwoPlainVariancesBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Features are floats widened, as evaluateFeatures stores them.
    const struct {
        const char* name;
        int n;
        std::function<float(std::mt19937&, int)> feature;
        std::vector<float> thresholds;  // drawn at random when empty
    } cases[] = {
        {"random, across sample blocks",
         5000,
         [](std::mt19937& r, int) { return static_cast<float>(r() % 9001) / 1000.0f - 4.5f; },
         {}},
        {"few values hit exactly, shared partitions",
         700,
         [](std::mt19937& r, int) { return static_cast<float>(r() % 5) * 0.5f - 1.0f; },
         {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, -0.999f, 0.001f, 4.0f, -3.999f, 0.5f}},
        {"one-sample sides",
         300,
         [](std::mt19937&, int k) { return k == 17 ? -3.0f : (k == 200 ? 3.0f : 0.25f * (k % 7)); },
         {-3.0f, -2.999f, 3.0f, 3.001f, 1.5f, 1.501f}},
        {"NaN features go right",
         400,
         [nan](std::mt19937& r, int k) {
             return k % 5 == 0 ? nan : static_cast<float>(r() % 200) / 50.0f - 2.0f;
         },
         {}},
        {"all equal: one side always empty",
         150,
         [](std::mt19937&, int) { return 0.3f; },
         {0.3f, 0.299f, 0.301f, -4.0f, 4.0f}},
        {"tiny sets",
         2,
         [](std::mt19937&, int k) { return k == 0 ? 0.1f : 0.2f; },
         {0.1f, 0.15f, 0.2f, 0.25f, 0.0f}},
        {"one sample", 1, [](std::mt19937&, int) { return 1.0f; }, {}},
        {"empty node", 0, [](std::mt19937&, int) { return 0.0f; }, {}},
    };
    std::mt19937 random(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty sample list with the same seed, so its samples are the
        // first n of one fixed sequence; only features and thresholds differ between cases.
        ts.nQ = 0;
        addSamples(c.n, 5);
        for (int k = 0; k < c.n; ++k)
            ts.F[k] = static_cast<double>(c.feature(random, k));
        float thresholds[kThresholdsPerDraw];
        for (int i = 0; i < kThresholdsPerDraw; ++i) {
            // Listed thresholds fill the first slots. The rest are (4000 - r % 8000) / 1000, which
            // steps by 0.001 from -3.999 up to 4.0.
            thresholds[i] =
                i < static_cast<int>(c.thresholds.size())
                    ? c.thresholds[i]
                    : static_cast<float>((4000 - static_cast<int>(random() % 8000)) / 1000.0);
        }
        // The fast path takes the features as a separate array, while scoreCandidate reads ts.F
        // directly.
        const std::vector<double> features(ts.F.get(), ts.F.get() + c.n);

        NodeScoringData node;
        kernels->prepareNodeScoring(ts, node);
        DrawScores fast;
        kernels->scoreThresholds(node, features.data(), thresholds, fast);
        for (int i = 0; i < kThresholdsPerDraw; ++i) {
            // scoreCandidate also leaves its partition in ts.QL, ts.QR, ts.Lcount and ts.Rcount.
            // The next checks compare those against the fast counts and variances.
            const float plain = scoreCandidate(ts, thresholds[i]);
            EXPECT_EQ(bits(fast.score[i]), bits(plain)) << "threshold " << thresholds[i];
            EXPECT_EQ(fast.Lcount[i], ts.Lcount) << "threshold " << thresholds[i];
            EXPECT_EQ(bits(fast.leftVariance[i]), bits(directionVariance(ts, ts.QL, ts.Lcount)))
                << "threshold " << thresholds[i];
            EXPECT_EQ(bits(fast.rightVariance[i]), bits(directionVariance(ts, ts.QR, ts.Rcount)))
                << "threshold " << thresholds[i];
        }
    }
}

TEST_P(CandidateScoringFast, DrawFeaturesMatchEvaluateFeaturesBitForBit) {
    addSamples(3000, 9);
    const ProbePair offsets[] = {
        {0, 0, 0, 0, 0, 0, 0.f},          {30, 30, 15, -29, -29, -14, 0.f},
        {-29, -29, -14, 30, 30, 15, 0.f}, {7, -3, 2, 7, -3, 2, 0.f},
        {-12, 25, -8, 3, 0, 11, 0.f},
    };
    std::vector<double> fast(ts.nQ);
    for (bool unitSpacing : {true, false}) {
        // Changing only image 1's y spacing is enough for prepareNodeScoring to drop the
        // unit-spacing shortcut.
        if (!unitSpacing) ts.SpacingScale.y[1] = 0.5;  // takes the general formula
        NodeScoringData node;
        kernels->prepareNodeScoring(ts, node);
        EXPECT_EQ(node.unitSpacing, unitSpacing);
        for (const ProbePair& o : offsets) {
            // evaluateFeatures takes offsets paired per axis (x1, x2, y1, y2, z1, z2), unlike
            // ProbePair's field order, and writes the reference values into ts.F.
            evaluateFeatures(ts, o.x1, o.x2, o.y1, o.y2, o.z1, o.z2);
            kernels->evaluateDrawFeatures(ts, node, o, fast.data());
            for (int k = 0; k < ts.nQ; ++k) {
                // ASSERT stops at the first differing sample instead of reporting thousands of
                // them.
                ASSERT_EQ(bits(fast[k]), bits(ts.F[k])) << "sample " << k << " offsets " << o.x1;
            }
        }
    }
}

TEST_F(CandidateScoring, FastSearchPrintsAndLeavesWhatThePlainSearchDoes) {
    addSamples(500, 3);
    // Both searches start from the same node variance, computed here over all samples.
    ts.Qvar = directionVariance(ts, ts.Q, ts.nQ);
    struct Outcome {
        SplitOutcome result;
        std::string out, splitFile;
        std::vector<double> F;
        std::vector<int16_t> left, right;
    };
    // Records everything a search leaves: its result and printed text, the split file, the
    // features, and the left and right samples flattened as image, x, y, z. Removing 01.parameter
    // afterwards makes the next search write its own file.
    auto outcome = [&](SplitOutcome result, std::string out) {
        Outcome o{result, std::move(out), readFile("01.parameter"), {}, {}, {}};
        o.F.assign(ts.F.get(), ts.F.get() + ts.nQ);
        for (int k = 0; k < ts.Lcount; ++k)
            o.left.insert(o.left.end(), {ts.QL.image[k], ts.QL.x[k], ts.QL.y[k], ts.QL.z[k]});
        for (int k = 0; k < ts.Rcount; ++k)
            o.right.insert(o.right.end(), {ts.QR.image[k], ts.QR.x[k], ts.QR.y[k], ts.QR.z[k]});
        std::remove(path("01.parameter").c_str());
        return o;
    };
    // The two seeds give two different sequences of candidates.
    for (uint32_t seed : {1u, 1767225600u}) {
        testing::internal::CaptureStdout();
        const SplitOutcome plainResult = searchSplitPlain(ts, tree, "01", seed).outcome;
        const Outcome plain = outcome(plainResult, testing::internal::GetCapturedStdout());
        ASSERT_EQ(plain.result, SplitOutcome::kSplitFound);
        // The search is not trivial: some candidate after the first improved.
        EXPECT_NE(plain.out.find("\n\n"), std::string::npos);
        // The fast search must give the same bits with one worker and with several.
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            testing::internal::CaptureStdout();
            const SplitOutcome fastResult = searchSplit(ts, tree, "01", seed, threads).outcome;
            const Outcome fast = outcome(fastResult, testing::internal::GetCapturedStdout());
            EXPECT_EQ(fast.result, plain.result);
            EXPECT_EQ(fast.out, plain.out);
            EXPECT_EQ(fast.splitFile, plain.splitFile);
            EXPECT_EQ(fast.F, plain.F);
            EXPECT_EQ(fast.left, plain.left);
            EXPECT_EQ(fast.right, plain.right);
        }
    }
}
