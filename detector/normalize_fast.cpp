// The normalisation's fast path, compiled once per instruction-set level: the
// same bytes as the plain loops, from an integer mean and a lookup table.
#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/normalize.h"
#include "detector/parallel.h"
#include "platform/kernel_target.h"

namespace LANDMARK_KERNEL_NS {

template <typename T>
using Buffer = std::vector<T, KernelAllocator<T>>;

void normalizeIntensitiesFast(const int16_t* raw, int32_t count, uint8_t* out, int threads) {
    if (count <= 0) return;
    const int parts = static_cast<int>(std::min<int64_t>(workerCount(threads), count));

    // Mean. Every partial sum of the plain loop is an integer of magnitude at
    // most 2^31 * 2^15 = 2^46 < 2^53, so each of its double additions is exact
    // and the double sum equals the integer sum, in any order. The integer sum
    // is split over threads; its conversion to double is exact for the same reason.
    struct PartStats {
        int64_t sum = 0;
        int32_t lo = INT16_MAX, hi = INT16_MIN;
    };
    Buffer<PartStats> stats(static_cast<size_t>(parts));
    runParts(parts, [&](int k) {
        const int64_t begin = partStart(count, parts, k), end = partStart(count, parts, k + 1);
        int64_t sum = 0;
        int32_t lo = INT16_MAX, hi = INT16_MIN;
        for (int64_t i = begin; i < end; ++i) {
            const int32_t v = raw[i];
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        stats[static_cast<size_t>(k)] = {sum, lo, hi};
    });
    int64_t total = 0;
    int32_t lo = INT16_MAX, hi = INT16_MIN;
    for (const PartStats& s : stats) {
        total += s.sum;
        lo = std::min(lo, s.lo);
        hi = std::max(hi, s.hi);
    }
    const double mean = static_cast<double>(total) / count;

    // The plain chain's value, taken in blocks of exact integer additions.
    const double sd = std::sqrt(normalizeSumOfSquaresBlocked(raw, count, mean, lo, hi) / count);

    // Given mean and sd the grey value depends on the raw value alone: one
    // table entry per value in range, each by the plain loop's expression.
    Buffer<uint8_t> grey(static_cast<size_t>(hi - lo + 1));
    for (int32_t v = lo; v <= hi; ++v)
        grey[static_cast<size_t>(v - lo)] = normalizedGrey(((v - mean) / sd) * 32.0 + 0.5);

    runParts(parts, [&](int k) {
        const int64_t begin = partStart(count, parts, k), end = partStart(count, parts, k + 1);
        // Local restricted copies: stores through a byte pointer may alias
        // anything, which would reload every captured value per voxel.
        const int16_t* __restrict in = raw;
        const uint8_t* __restrict table = grey.data();
        uint8_t* __restrict o = out;
        const int32_t first = lo;
        for (int64_t i = begin; i < end; ++i)
            o[i] = table[in[i] - first];
    });
}

}  // namespace LANDMARK_KERNEL_NS

#if LANDMARK_KERNEL_DISPATCH
LANDMARK_KERNEL_DECLARE(void normalizeIntensitiesFast(const int16_t* raw, int32_t count,
                                                      uint8_t* out, int threads))

NormalizeFastKernel normalizeIntensitiesFastFor(platform::CpuTarget target) {
    static const NormalizeFastKernel table[platform::kCpuTargetCount] =
        LANDMARK_KERNEL_TABLE(normalizeIntensitiesFast);
    return table[static_cast<int>(target)];
}

void normalizeIntensitiesFast(const int16_t* raw, int32_t count, uint8_t* out, int threads) {
    normalizeIntensitiesFastFor(platform::activeCpuTarget())(raw, count, out, threads);
}
#endif
