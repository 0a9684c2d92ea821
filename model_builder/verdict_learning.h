// Learning a landmark's verdict rule at calibration. Positives are the held-out scans as they are;
// negatives are the same scans cut so that the landmark lies outside them: the part ending
// kSlabGapsMm before the lowest of the scan's landmarks along feet-head, and the part starting as
// far after the highest, each kept only when it still passes locate's coverage check. Both run
// through locate's own pipeline with the seeds of the calibration.
//
// The rule (see VerdictRule) has two thresholds per feature, each chosen on its own:
//   found: the largest value among the positives (every held-out positive stays found), at
//          least kTreeDistanceFoundFloorMm for the trees' distance, where a few millimetres
//          between the trees is ordinary on any scan;
//   absent: halfway between found and the smallest negative value above found, so that every
//          negative beyond what the positives gave is rejected as not found while a result a
//          little beyond the positives stays doubtful; at least kVarianceAbsentOverFound times
//          found for the variance and kTreeDistanceAbsentOverFound times for the trees' distance
//          (a sound answer's distance varies more from scan to scan: a few mm with a long tail);
//          with no negative above found, twice found.
// The counts stored with it are what the rule gives on the same positives and negatives.
#pragma once

#include <string>
#include <vector>

#include "formats/model_file.h"
#include "imaging/model_grid.h"
#include "imaging/scan.h"
#include "locator/verdict.h"

constexpr double kSlabGapsMm[] = {30.0, 80.0};
constexpr double kTreeDistanceFoundFloorMm = 5.0;
constexpr double kVarianceAbsentOverFound = 1.25;
constexpr double kTreeDistanceAbsentOverFound = 2.0;

// A part of a held-out scan without its landmarks, named for messages ("below 30 mm").
struct Slab {
    Scan scan;
    std::string name;
};

// The slices of scan (along its index axis nearest to feet-head) whose centre line lies at or
// below z (below true) or at or above z (below false), LPS mm, as a scan of their own whose
// geometry keeps every voxel where it was; a scan without image when no slice is left.
Scan cutAlongFeetHead(const Scan& scan, double z, bool below);

// The negatives of one scan whose landmarks lie at landmarkZ (LPS z, mm): for each gap, the part
// ending gap mm before the lowest and the part starting gap mm after the highest, those that pass
// the coverage check for grid.
std::vector<Slab> slabsWithout(const Scan& scan, const std::vector<double>& landmarkZ,
                               const ModelGrid& grid);

// The rule from the features of positives and negatives; its counts measured on them.
VerdictRule learnVerdictRule(const std::vector<VerdictFeatures>& positives,
                             const std::vector<VerdictFeatures>& negatives);
