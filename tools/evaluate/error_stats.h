// Summary of landmark errors (Euclidean distances in voxels).
#pragma once

#include <vector>

struct ErrorSummary {
    int count = 0;
    double mean = 0.0;
    double median = 0.0;
    double percentile90 = 0.0;
    double maximum = 0.0;
    int within5 = 0;   // errors of at most 5 voxels
    int within10 = 0;  // errors of at most 10 voxels
};

// Percentiles interpolate linearly between the sorted errors: the p-th percentile
// of n errors lies at rank p/100 * (n - 1), so the median of an even count is the
// mean of the two middle errors. An empty list gives a summary of zeros.
ErrorSummary summariseErrors(std::vector<double> errors);

// The p-th percentile (0..100) of sorted, non-empty values, as above.
double percentile(const std::vector<double>& sorted, double p);
