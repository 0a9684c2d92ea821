/*
 * Sorts its own copy of the errors and derives the count, mean, median, 90th percentile, maximum
 * and the counts within 5 and 10 voxels from it.
 */
#include "tools/evaluate/error_stats.h"

#include <algorithm>

#include "platform/percentile.h"

ErrorSummary summariseErrors(std::vector<double> errors) {
    ErrorSummary s;
    if (errors.empty()) return s;
    // Sorting is required by percentileOfSorted and makes back() the maximum.
    std::sort(errors.begin(), errors.end());
    s.count = static_cast<int>(errors.size());
    double sum = 0.0;
    for (double e : errors) {
        sum += e;
        if (e <= 5.0) ++s.within5;
        if (e <= 10.0) ++s.within10;
    }
    s.mean = sum / s.count;
    s.median = platform::percentileOfSorted(errors, 0.5);
    s.percentile90 = platform::percentileOfSorted(errors, 0.9);
    s.maximum = errors.back();
    return s;
}
