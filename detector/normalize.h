// Maps raw 16-bit CT intensities to 8-bit grey values by a z-score scaling:
// the mean becomes grey 128 and one standard deviation spans 32 grey levels.
#pragma once

#include <cstdint>

#include "platform/cpu_target.h"

// Normalises `count` raw values into `out` (both arrays hold `count` entries).
// Mean and population standard deviation are accumulated in double precision in
// index order. Each value maps to t = ((v - mean) / sd) * 32.0 + 0.5, truncated
// toward zero, plus 128, clamped to 0..255. When all values are equal (sd = 0)
// every voxel becomes 0. A count of 0 or less writes nothing.
// The plain loops, kept as the reference of normalizeIntensitiesFast.
void normalizeIntensities(const int16_t* raw, int32_t count, uint8_t* out);

// The same bytes as normalizeIntensities, several times faster: an integer mean
// sum and a lookup table per raw value, spread over `threads` threads (0: one
// per hardware thread), the sum of squares in exact blocks.
void normalizeIntensitiesFast(const int16_t* raw, int32_t count, uint8_t* out, int threads = 0);

// normalizeIntensitiesFast as compiled for one instruction-set level; null when
// that level is not compiled. normalizeIntensitiesFast runs the one of activeCpuTarget().
using NormalizeFastKernel = void (*)(const int16_t* raw, int32_t count, uint8_t* out, int threads);
NormalizeFastKernel normalizeIntensitiesFastFor(platform::CpuTarget target);

// Steps both paths share, so that they round alike.
// Grey value of one scaled intensity t: truncated toward zero, plus 128,
// clamped to 0..255; a NaN gives 0.
uint8_t normalizedGrey(double t);
// Sum of (raw[i] - mean)^2: one chain of double additions in index order.
double normalizeSumOfSquares(const int16_t* raw, int32_t count, double mean);
// normalizeSumOfSquares's value bit for bit, without its serial chain: blocks
// of terms are added as whole numbers of the running sum's last place. Every
// raw value must lie in lo..hi.
double normalizeSumOfSquaresBlocked(const int16_t* raw, int32_t count, double mean, int32_t lo,
                                    int32_t hi);
