#include "tools/evaluate/error_stats.h"

#include <algorithm>
#include <cmath>

double percentile(const std::vector<double>& sorted, double p) {
    double rank = p / 100.0 * static_cast<double>(sorted.size() - 1);
    size_t below = static_cast<size_t>(std::floor(rank));
    size_t above = std::min(below + 1, sorted.size() - 1);
    double fraction = rank - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

ErrorSummary summariseErrors(std::vector<double> errors) {
    ErrorSummary s;
    if (errors.empty()) return s;
    std::sort(errors.begin(), errors.end());
    s.count = static_cast<int>(errors.size());
    double sum = 0.0;
    for (double e : errors) {
        sum += e;
        if (e <= 5.0) ++s.within5;
        if (e <= 10.0) ++s.within10;
    }
    s.mean = sum / s.count;
    s.median = percentile(errors, 50.0);
    s.percentile90 = percentile(errors, 90.0);
    s.maximum = errors.back();
    return s;
}
