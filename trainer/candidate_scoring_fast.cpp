// The candidate scoring's fast path, compiled once per instruction-set level.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/kernel_target.h"
#include "trainer/candidate_scoring.h"
#include "trainer/direction_variance.h"

// Why the scores have the same bits as scoreCandidate:
//
// scoreCandidate's result for threshold t is float(VL + VR), where VL is
// directionVariance over the samples with F < t in the order of Q, and VR over
// the others. Each of its sums is one chain of double additions taken sample by
// sample in that order. Here each threshold gets its own SIMD lane, and every
// lane runs exactly those chains: for each sample, in the order of Q, a lane
// adds to its left sums when F < t and to its right sums otherwise, with a
// masked add (`left ? sum + x : sum`), which leaves the lanes not taking the
// sample untouched. A lane's operations are therefore those of the plain loop,
// in the same order and precision: the sums, then the means S / n in double,
// then ((x - mx)^2 + (y - my)^2) + (z - mz)^2 added in sample order (no
// contraction into fused multiply-adds: the build uses -ffp-contract=off).
// Lanes share no arithmetic; only the instruction stream is shared.
//
// Work whose result is known is skipped. Thresholds with no feature value
// between them give the same partition and so the same score; only one of
// them gets a lane. A partition with an empty side scores float(V(Q) + 0.0)
// = float(V(Q)), the variance of the whole node in its own order.

namespace LANDMARK_KERNEL_NS {
namespace {

// Comparisons of this namespace: the algorithms instantiated with them are
// this compilation's own.
struct Less {
    bool operator()(float a, float b) const { return a < b; }
};
struct Equal {
    bool operator()(float a, float b) const { return a == b; }
};

// Thresholds per vector: as many doubles as the level's registers hold.
#if defined(__AVX512F__)
constexpr int kLanes = 8;
#elif defined(__AVX__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
constexpr int kMaxGroups = (kThresholdsPerDraw + kLanes - 1) / kLanes;
// Samples per block: a block's features and vectors (32 bytes a sample) stay
// in cache while every lane group passes over them.
constexpr int32_t kBlock = 2048;

struct Sums {
    Lanes lx, ly, lz, rx, ry, rz;
};

struct Totals {
    Lanes left, right;
};

struct Samples {
    const double* F;
    const double* x;
    const double* y;
    const double* z;
};

// First pass over samples [begin, end) for G lane groups: the left and right
// sums of each lane.
template <int G>
void sumVectors(const Samples& s, int32_t begin, int32_t end, const Lanes* t, Sums* sums) {
    Sums acc[G];
    Lanes threshold[G];
    for (int g = 0; g < G; ++g) {
        acc[g] = sums[g];
        threshold[g] = t[g];
    }
    for (int32_t k = begin; k < end; ++k) {
        const double f = s.F[k];
        const double x = s.x[k];
        const double y = s.y[k];
        const double z = s.z[k];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const auto left = f < threshold[g];
            acc[g].lx = left ? acc[g].lx + x : acc[g].lx;
            acc[g].ly = left ? acc[g].ly + y : acc[g].ly;
            acc[g].lz = left ? acc[g].lz + z : acc[g].lz;
            acc[g].rx = left ? acc[g].rx : acc[g].rx + x;
            acc[g].ry = left ? acc[g].ry : acc[g].ry + y;
            acc[g].rz = left ? acc[g].rz : acc[g].rz + z;
        }
    }
    for (int g = 0; g < G; ++g)
        sums[g] = acc[g];
}

// Second pass: each lane's squared deviations from the mean of the side the
// sample falls on.
template <int G>
void sumSquares(const Samples& s, int32_t begin, int32_t end, const Lanes* t, const Sums* means,
                Totals* totals) {
    Totals acc[G];
    Lanes threshold[G];
    for (int g = 0; g < G; ++g) {
        acc[g] = totals[g];
        threshold[g] = t[g];
    }
    for (int32_t k = begin; k < end; ++k) {
        const double f = s.F[k];
        const double x = s.x[k];
        const double y = s.y[k];
        const double z = s.z[k];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const auto left = f < threshold[g];
            const Lanes dx = x - (left ? means[g].lx : means[g].rx);
            const Lanes dy = y - (left ? means[g].ly : means[g].ry);
            const Lanes dz = z - (left ? means[g].lz : means[g].rz);
            const Lanes q = (dx * dx + dy * dy) + dz * dz;
            acc[g].left = left ? acc[g].left + q : acc[g].left;
            acc[g].right = left ? acc[g].right : acc[g].right + q;
        }
    }
    for (int g = 0; g < G; ++g)
        totals[g] = acc[g];
}

// Runs both passes for `groups` groups of lanes, two groups at a time.
void laneVariances(const Samples& s, int32_t n, int groups, const Lanes* t,
                   const int32_t* leftCounts, Totals* totals) {
    Sums sums[kMaxGroups];
    for (int g = 0; g < groups; ++g)
        sums[g] = Sums{};
    for (int32_t begin = 0; begin < n; begin += kBlock) {
        const int32_t end = std::min(n, begin + kBlock);
        int g = 0;
        for (; g + 2 <= groups; g += 2)
            sumVectors<2>(s, begin, end, t + g, sums + g);
        if (g < groups) sumVectors<1>(s, begin, end, t + g, sums + g);
    }

    // Means as directionVariance forms them: each sum divided by its count
    // converted to double. An empty side never gets a lane.
    Sums means[kMaxGroups];
    for (int g = 0; g < groups; ++g) {
        for (int l = 0; l < kLanes; ++l) {
            const double nl = static_cast<double>(leftCounts[g * kLanes + l]);
            const double nr = static_cast<double>(n - leftCounts[g * kLanes + l]);
            means[g].lx[l] = sums[g].lx[l] / nl;
            means[g].ly[l] = sums[g].ly[l] / nl;
            means[g].lz[l] = sums[g].lz[l] / nl;
            means[g].rx[l] = sums[g].rx[l] / nr;
            means[g].ry[l] = sums[g].ry[l] / nr;
            means[g].rz[l] = sums[g].rz[l] / nr;
        }
        totals[g] = Totals{};
    }
    for (int32_t begin = 0; begin < n; begin += kBlock) {
        const int32_t end = std::min(n, begin + kBlock);
        int g = 0;
        for (; g + 2 <= groups; g += 2)
            sumSquares<2>(s, begin, end, t + g, means + g, totals + g);
        if (g < groups) sumSquares<1>(s, begin, end, t + g, means + g, totals + g);
    }
}

// Number of thresholds u[j] (sorted, padded with +inf to 128 entries) for
// which !(f < u[j]): the sample goes left exactly for the thresholds from
// this index on. A NaN feature counts every entry (it never goes left).
static_assert(kThresholdsPerDraw < 128, "the threshold search covers 127 entries");

int32_t thresholdsAtOrBelow(const double* padded, double f) {
    int32_t b = 0;
    for (int32_t step = 64; step > 0; step >>= 1) {
        if (!(f < padded[b + step - 1])) b += step;
    }
    return b;
}

}  // namespace

void prepareNodeScoring(const TrainingSet& ts, NodeScoringData& node) {
    const int32_t n = std::max(ts.nQ, 0);
    node.n = n;
    const size_t size = static_cast<size_t>(std::max(n, 1));
    node.vx.reset(new double[size]);
    node.vy.reset(new double[size]);
    node.vz.reset(new double[size]);
    node.voxel.reset(new int32_t[size]);
    node.centre.reset(new float[size]);

    bool unit = ts.voxelCount() <= std::numeric_limits<int32_t>::max();
    for (int32_t i = 0; i < ts.imageCount; ++i) {
        unit = unit && ts.imageSizeX[i] == ts.sizeX && ts.imageSizeY[i] == ts.sizeY &&
               ts.SpacingScale.x[i] == 1.0 && ts.SpacingScale.y[i] == 1.0 &&
               ts.SpacingScale.z[i] == 1.0;
    }
    node.unitSpacing = unit;

    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = ts.Q.x[k];
        const int32_t y = ts.Q.y[k];
        const int32_t z = ts.Q.z[k];
        const int64_t direction = ts.directionIndex(x, y, z);
        node.vx[k] = ts.DIR.x[direction];
        node.vy[k] = ts.DIR.y[direction];
        node.vz[k] = ts.DIR.z[direction];
        if (unit) {
            const int64_t index = ts.voxelIndex(ts.Q.image[k], x, y, z);
            node.voxel[k] = static_cast<int32_t>(index);
            float c = static_cast<float>(ts.voxels[index]);
            if (c == 0.0f) c = 0.1f;
            node.centre[k] = c;
        }
    }
    node.variance = directionVariance(ts, ts.Q, n);
}

void evaluateDrawFeatures(const TrainingSet& ts, const NodeScoringData& node,
                          const ProbePair& offsets, double* F) {
    if (!node.unitSpacing) {
        evaluateFeatures(ts, offsets.x1, offsets.x2, offsets.y1, offsets.y2, offsets.z1, offsets.z2,
                         F);
        return;
    }
    // With unit spacing, trunc(x1 * 1.0 + x) is exactly x + x1, so the probe's
    // store index (x + x1) + W (y + y1) + W H (z + z1) + base is the sample's
    // index plus x1 + W y1 + W H z1: the same voxel. The quotient is the same
    // float division of the same operands.
    const int64_t w = ts.sizeX;
    const int64_t wh = w * ts.sizeY;
    const int64_t first = offsets.x1 + w * offsets.y1 + wh * offsets.z1;
    const int64_t second = offsets.x2 + w * offsets.y2 + wh * offsets.z2;
    const uint8_t* voxels = ts.voxels.get();
    for (int32_t k = 0; k < node.n; ++k) {
        const int64_t own = node.voxel[k];
        const int32_t a = voxels[own + first];
        const int32_t b = voxels[own + second];
        F[k] = static_cast<double>(static_cast<float>(a - b) / node.centre[k]);
    }
}

void scoreThresholds(const NodeScoringData& node, const double* F, const float* thresholds,
                     DrawScores& scores) {
    const int32_t n = node.n;

    // The distinct thresholds in ascending order.
    float sorted[kThresholdsPerDraw];
    std::memcpy(sorted, thresholds, sizeof sorted);
    std::sort(sorted, sorted + kThresholdsPerDraw, Less{});
    const int32_t m =
        static_cast<int32_t>(std::unique(sorted, sorted + kThresholdsPerDraw, Equal{}) - sorted);
    double padded[128];
    for (int32_t j = 0; j < 128; ++j) {
        padded[j] =
            j < m ? static_cast<double>(sorted[j]) : std::numeric_limits<double>::infinity();
    }

    // below[b]: samples that go left exactly for the thresholds sorted[b..].
    int32_t below[kThresholdsPerDraw + 1] = {};
    for (int32_t k = 0; k < n; ++k) {
        ++below[std::min(thresholdsAtOrBelow(padded, F[k]), m)];
    }

    // Threshold sorted[j] gives the partition of sorted[j - 1] unless some
    // sample has b = j; each distinct partition with two non-empty sides gets
    // a lane.
    int32_t laneOf[kThresholdsPerDraw];
    int32_t leftOf[kThresholdsPerDraw];
    alignas(64) double laneThreshold[kMaxGroups * kLanes];
    int32_t laneLeft[kMaxGroups * kLanes];
    int32_t lanes = 0;
    int32_t left = 0;
    for (int32_t j = 0; j < m; ++j) {
        left += below[j];
        leftOf[j] = left;
        if (j > 0 && below[j] == 0) {
            laneOf[j] = laneOf[j - 1];
        } else if (left == 0 || left == n) {
            laneOf[j] = -1;
        } else {
            laneOf[j] = lanes;
            laneThreshold[lanes] = static_cast<double>(sorted[j]);
            laneLeft[lanes] = left;
            ++lanes;
        }
    }

    Totals totals[kMaxGroups];
    const int groups = (lanes + kLanes - 1) / kLanes;
    if (groups > 0) {
        // Spare lanes repeat the last threshold; their results are unused.
        for (int32_t l = lanes; l < groups * kLanes; ++l) {
            laneThreshold[l] = laneThreshold[lanes - 1];
            laneLeft[l] = laneLeft[lanes - 1];
        }
        Lanes t[kMaxGroups];
        for (int g = 0; g < groups; ++g) {
            for (int l = 0; l < kLanes; ++l)
                t[g][l] = laneThreshold[g * kLanes + l];
        }
        const Samples samples{F, node.vx.get(), node.vy.get(), node.vz.get()};
        laneVariances(samples, n, groups, t, laneLeft, totals);
    }

    for (int i = 0; i < kThresholdsPerDraw; ++i) {
        const int32_t j = static_cast<int32_t>(
            std::lower_bound(sorted, sorted + m, thresholds[i], Less{}) - sorted);
        const int32_t lane = laneOf[j];
        scores.Lcount[i] = leftOf[j];
        if (lane >= 0) {
            scores.leftVariance[i] = totals[lane / kLanes].left[lane % kLanes];
            scores.rightVariance[i] = totals[lane / kLanes].right[lane % kLanes];
        } else {
            const bool allLeft = leftOf[j] == n;
            scores.leftVariance[i] = allLeft ? node.variance : 0.0;
            scores.rightVariance[i] = allLeft ? 0.0 : node.variance;
        }
        scores.score[i] = static_cast<float>(scores.leftVariance[i] + scores.rightVariance[i]);
    }
}

void scoreDraw(const TrainingSet& ts, const NodeScoringData& node, const SplitDraw& draw, double* F,
               DrawScores& scores) {
    LANDMARK_KERNEL_NS::evaluateDrawFeatures(ts, node, draw.offsets, F);
    LANDMARK_KERNEL_NS::scoreThresholds(node, F, draw.thresholds, scores);
}

extern const CandidateScoringKernels kCandidateScoring;
const CandidateScoringKernels kCandidateScoring = {prepareNodeScoring, evaluateDrawFeatures,
                                                   scoreThresholds, scoreDraw};

}  // namespace LANDMARK_KERNEL_NS

#if LANDMARK_KERNEL_DISPATCH
LANDMARK_KERNEL_DECLARE(extern const CandidateScoringKernels kCandidateScoring)

const CandidateScoringKernels* candidateScoringKernels(platform::CpuTarget target) {
    static const CandidateScoringKernels* const table[platform::kCpuTargetCount] =
        LANDMARK_KERNEL_TABLE(kCandidateScoring);
    return table[static_cast<int>(target)];
}

namespace {

const CandidateScoringKernels& active() {
    static const CandidateScoringKernels& kernels =
        *candidateScoringKernels(platform::activeCpuTarget());
    return kernels;
}

}  // namespace

void prepareNodeScoring(const TrainingSet& ts, NodeScoringData& node) {
    active().prepareNodeScoring(ts, node);
}

void evaluateDrawFeatures(const TrainingSet& ts, const NodeScoringData& node,
                          const ProbePair& offsets, double* F) {
    active().evaluateDrawFeatures(ts, node, offsets, F);
}

void scoreThresholds(const NodeScoringData& node, const double* F, const float* thresholds,
                     DrawScores& scores) {
    active().scoreThresholds(node, F, thresholds, scores);
}

void scoreDraw(const TrainingSet& ts, const NodeScoringData& node, const SplitDraw& draw, double* F,
               DrawScores& scores) {
    active().scoreDraw(ts, node, draw, F, scores);
}
#endif
