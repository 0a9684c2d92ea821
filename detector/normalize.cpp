#include "detector/normalize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/parallel.h"

namespace {

// Grey value of one scaled intensity t: truncate toward zero, shift by 128,
// clamp to 0..255. Tested before converting, since converting a NaN or an
// out-of-range double to int is undefined; a NaN (0 / 0 when sd is 0) gives 0.
uint8_t greyOf(double t) {
    if (std::isnan(t)) return 0;
    if (t >= 128.0) return 255;  // truncates to 128 or more: grey above 255
    if (t <= -128.0) return 0;   // truncates to -128 or less: grey 0 or below
    int32_t g = static_cast<int32_t>(t) + 128;
    return static_cast<uint8_t>(g);
}

// Population variance's sum: one chain of double additions in index order.
double sumOfSquares(const int16_t* raw, int32_t count, double mean) {
    double sumSq = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        double d = raw[i] - mean;
        sumSq += d * d;
    }
    return sumSq;
}

}  // namespace

void normalizeIntensities(const int16_t* raw, int32_t count, uint8_t* out) {
    if (count <= 0) return;

    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i)
        sum += raw[i];
    double mean = sum / count;

    double sd = std::sqrt(sumOfSquares(raw, count, mean) / count);

    for (int32_t i = 0; i < count; ++i) {
        double t = ((raw[i] - mean) / sd) * 32.0 + 0.5;
        out[i] = greyOf(t);
    }
}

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
    std::vector<PartStats> stats(static_cast<size_t>(parts));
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

    // The rounding of each step depends on the running sum: the plain chain.
    const double sd = std::sqrt(sumOfSquares(raw, count, mean) / count);

    // Given mean and sd the grey value depends on the raw value alone: one
    // table entry per value in range, each by the plain loop's expression.
    std::vector<uint8_t> grey(static_cast<size_t>(hi - lo + 1));
    for (int32_t v = lo; v <= hi; ++v)
        grey[static_cast<size_t>(v - lo)] = greyOf(((v - mean) / sd) * 32.0 + 0.5);

    const uint8_t* table = grey.data();
    runParts(parts, [&](int k) {
        const int64_t begin = partStart(count, parts, k), end = partStart(count, parts, k + 1);
        for (int64_t i = begin; i < end; ++i)
            out[i] = table[raw[i] - lo];
    });
}
