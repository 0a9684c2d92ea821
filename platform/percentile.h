// A percentile by linear interpolation between sorted values: the fraction p
// (0..1) of n values lies at rank p * (n - 1), between the values ranked just
// below and just above it. Evaluation of a model and the evaluate tool share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace platform {

// sorted: ascending and not empty.
inline double percentileOfSorted(const std::vector<double>& sorted, double p) {
    const double at = p * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

}  // namespace platform
