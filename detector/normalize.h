// Maps raw 16-bit CT intensities to 8-bit grey values by a z-score scaling:
// the mean becomes grey 128 and one standard deviation spans 32 grey levels.
#pragma once

#include <cstdint>

// Normalises `count` raw values into `out` (both arrays hold `count` entries).
// Mean and population standard deviation are accumulated in double precision in
// index order. Each value maps to t = ((v - mean) / sd) * 32.0 + 0.5, truncated
// toward zero, plus 128, clamped to 0..255. When all values are equal (sd = 0)
// every voxel becomes 0. A count of 0 or less writes nothing.
// The plain loops, kept as the reference of normalizeIntensitiesFast.
void normalizeIntensities(const int16_t* raw, int32_t count, uint8_t* out);

// The same bytes as normalizeIntensities, several times faster: an integer mean
// sum and a lookup table per raw value, spread over `threads` threads (0: one
// per hardware thread). Only the sum of squares stays one serial chain.
void normalizeIntensitiesFast(const int16_t* raw, int32_t count, uint8_t* out, int threads = 0);
