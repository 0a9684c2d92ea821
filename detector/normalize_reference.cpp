// The plain loops of the normalisation: the reference of normalize_fast.cpp,
// whose steps it shares.
#include "detector/normalize.h"

#include <cmath>

// Grey value of one scaled intensity t: truncate toward zero, shift by 128,
// clamp to 0..255. Tested before converting, since converting a NaN or an
// out-of-range double to int is undefined; a NaN (0 / 0 when sd is 0) gives 0.
uint8_t normalizedGrey(double t) {
    if (std::isnan(t)) return 0;
    if (t >= 128.0) return 255;  // truncates to 128 or more: grey above 255
    if (t <= -128.0) return 0;   // truncates to -128 or less: grey 0 or below
    int32_t g = static_cast<int32_t>(t) + 128;
    return static_cast<uint8_t>(g);
}

// Population variance's sum: one chain of double additions in index order.
double normalizeSumOfSquares(const int16_t* raw, int32_t count, double mean) {
    double sumSq = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        double d = raw[i] - mean;
        sumSq += d * d;
    }
    return sumSq;
}

void normalizeIntensities(const int16_t* raw, int32_t count, uint8_t* out) {
    if (count <= 0) return;

    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i)
        sum += raw[i];
    double mean = sum / count;

    double sd = std::sqrt(normalizeSumOfSquares(raw, count, mean) / count);

    for (int32_t i = 0; i < count; ++i) {
        double t = ((raw[i] - mean) / sd) * 32.0 + 0.5;
        out[i] = normalizedGrey(t);
    }
}
