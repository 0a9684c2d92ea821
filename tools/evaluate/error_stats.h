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

// Percentiles interpolate linearly between the sorted errors
// (platform/percentile.h), so the median of an even count is the mean of the
// two middle errors. An empty list gives a summary of zeros.
ErrorSummary summariseErrors(std::vector<double> errors);
