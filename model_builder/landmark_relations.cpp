/*
 * Measures how each pair of landmarks lies from each other across the list's scans: for every
 * pair, it takes the mean and sample standard deviation of the LPS offset along each axis.
 */
#include "model_builder/landmark_relations.h"

#include <cmath>

std::vector<LandmarkRelation> measureRelations(const LandmarkList& list) {
    std::vector<LandmarkRelation> relations;
    const size_t scans = list.lps.size();
    // Fewer than three scans cannot give the three offsets that a pair needs below, so no pair is
    // measured.
    if (list.landmarks.size() < 2 || scans < 3) return relations;
    for (size_t from = 0; from < list.landmarks.size(); ++from)
        for (size_t to = from + 1; to < list.landmarks.size(); ++to) {
            LandmarkRelation r;
            r.from = list.landmarks[from];
            r.to = list.landmarks[to];
            std::vector<std::array<double, 3>> offsets;
            for (const std::vector<Point>& points : list.lps) {
                // A scan with fewer than to + 1 points is skipped for this pair. Because from <
                // to, points[from] is then in range too.
                if (points.size() <= to) continue;
                const Point& a = points[from];
                const Point& b = points[to];
                offsets.push_back({b.x - a.x, b.y - a.y, b.z - a.z});
            }
            if (offsets.size() < 3) continue;
            r.n = static_cast<int64_t>(offsets.size());
            for (int axis = 0; axis < 3; ++axis) {
                double sum = 0.0;
                for (const auto& o : offsets)
                    sum += o[axis];
                const double mean = sum / offsets.size();
                double squares = 0.0;
                for (const auto& o : offsets)
                    squares += (o[axis] - mean) * (o[axis] - mean);
                r.meanMm[axis] = mean;
                // This is the sample deviation, dividing by n − 1. For example, x offsets of 10,
                // 12 and 14 give a mean of 12, squares of 8, and an sd of sqrt(8 / 2) = 2.
                r.sdMm[axis] = std::sqrt(squares / (offsets.size() - 1));
            }
            relations.push_back(r);
        }
    return relations;
}
