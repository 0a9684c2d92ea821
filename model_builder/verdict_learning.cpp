/*
 * Cuts held-out scans into slabs beyond their landmarks along feet-head to serve as negatives, and
 * learns per feature a found and an absent threshold from the positive and negative values.
 * cutAlongFeetHead picks the index axis nearest feet-head, keeps the run of slices on the
 * requested side of z, and copies them into a scan whose origin moves to the first kept slice.
 * slabsWithout applies it for each gap on both sides and keeps only the slabs that pass coverage.
 * learnVerdictRule drops unusable feature values, derives the thresholds, and then counts the
 * rule's outcomes on the same sets.
 */
#include "model_builder/verdict_learning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Scan cutAlongFeetHead(const Scan& scan, double z, bool below) {
    const ScanGeometry g = scanGeometry(scan);
    // The index axis running most nearly feet to head.
    int k = 0;
    // The comparison is strict, so a tie keeps the lower axis.
    for (int c = 1; c < 3; ++c)
        if (std::fabs(g.direction[2][c]) > std::fabs(g.direction[2][k])) k = c;
    // Height of slice i along k through the scan's centre: z0 + step * i.
    const double step = g.direction[2][k] * g.spacing[k];
    double z0 = g.origin[2];
    for (int c = 0; c < 3; ++c)
        if (c != k) z0 += g.direction[2][c] * g.spacing[c] * (g.size[c] - 1) / 2.0;
    // first and last start outside the range, so if no slice qualifies, last stays below first.
    int32_t first = g.size[k], last = -1;
    for (int32_t i = 0; i < g.size[k]; ++i) {
        const double zi = z0 + step * i;
        // zi is linear in i, so the qualifying slices form one contiguous run, which first..last
        // spans exactly.
        if (below ? zi <= z : zi >= z) first = std::min(first, i), last = std::max(last, i);
    }
    if (last < first || step == 0.0) return Scan();
    ScanGeometry part = g;
    part.size[k] = last - first + 1;
    for (int r = 0; r < 3; ++r)
        part.origin[r] = g.origin[r] + g.direction[r][k] * g.spacing[k] * first;
    const int16_t* in = scan.image->GetBufferPointer();
    std::vector<int16_t> voxels(size_t(part.size[0]) * part.size[1] * part.size[2]);
    int32_t start[3] = {0, 0, 0};
    start[k] = first;
    size_t n = 0;
    // The copy runs x fastest, like the source. Only start[k] is nonzero, so each row is read from
    // the kept run of slices.
    for (int32_t c = 0; c < part.size[2]; ++c)
        for (int32_t b = 0; b < part.size[1]; ++b) {
            const size_t row =
                (size_t(c + start[2]) * g.size[1] + size_t(b + start[1])) * size_t(g.size[0]) +
                size_t(start[0]);
            std::copy(in + row, in + row + part.size[0], voxels.begin() + long(n));
            n += size_t(part.size[0]);
        }
    ScanResult made = makeScan(std::move(voxels), part);
    // A failed makeScan is reported like an empty cut: a scan without image.
    return made.ok() ? made.scan : Scan();
}

std::vector<Slab> slabsWithout(const Scan& scan, const std::vector<double>& landmarkZ,
                               const ModelGrid& grid) {
    std::vector<Slab> slabs;
    // A scan with no landmark positions yields no negatives.
    if (landmarkZ.empty()) return slabs;
    const double lowest = *std::min_element(landmarkZ.begin(), landmarkZ.end());
    const double highest = *std::max_element(landmarkZ.begin(), landmarkZ.end());
    for (double gap : kSlabGapsMm)
        for (bool below : {true, false}) {
            Slab s;
            // The loops give up to four slabs per scan, in the order below 30, above 30, below 80
            // and above 80 mm.
            s.scan = cutAlongFeetHead(scan, below ? lowest - gap : highest + gap, below);
            // A slab is dropped if the cut left no slices or if coverageFault reports anything.
            if (!s.scan.image || !coverageFault(scanGeometry(s.scan), grid).empty()) continue;
            char name[64];
            std::snprintf(name, sizeof name, "%s %.0f mm", below ? "below" : "above", gap);
            s.name = name;
            slabs.push_back(std::move(s));
        }
    return slabs;
}

namespace {

struct Thresholds {
    double found = 0.0, absent = 0.0;
};

// One feature's thresholds from its values on positives and negatives (see the header).
Thresholds thresholdsOf(const std::vector<double>& positives, const std::vector<double>& negatives,
                        double floor, double leastAbsentOverFound) {
    Thresholds t;
    // found starts at floor, so it never falls below it, and with no positives it is the floor
    // itself.
    t.found = floor;
    for (double v : positives)
        t.found = std::max(t.found, v);
    double nearest = -1.0;
    // found is at least 0 and v must exceed it, so every candidate is positive and -1 is an
    // unambiguous sentinel for "none".
    for (double v : negatives)
        if (v > t.found && (nearest < 0.0 || v < nearest)) nearest = v;
    // Example with factor 1.25 and found 4: a nearest of 10 gives max(7, 5) = 7; a nearest of 4.4
    // gives max(4.2, 5) = 5; no nearest gives 8.
    t.absent = nearest < 0.0 ? 2.0 * t.found
                             : std::max((t.found + nearest) / 2.0, leastAbsentOverFound * t.found);
    return t;
}

}  // namespace

VerdictRule learnVerdictRule(const std::vector<VerdictFeatures>& positives,
                             const std::vector<VerdictFeatures>& negatives) {
    std::vector<double> pv, nv, pd, nd;
    // A variance that is not a number settles nothing: it is judged not found whatever the rule.
    for (const VerdictFeatures& f : positives) {
        // A negative tree distance is left out of threshold learning, as is a variance that is not
        // finite.
        if (std::isfinite(f.variance)) pv.push_back(f.variance);
        if (f.treeDistanceMm >= 0.0) pd.push_back(f.treeDistanceMm);
    }
    for (const VerdictFeatures& f : negatives) {
        if (std::isfinite(f.variance)) nv.push_back(f.variance);
        if (f.treeDistanceMm >= 0.0) nd.push_back(f.treeDistanceMm);
    }
    const Thresholds variance = thresholdsOf(pv, nv, 0.0, kVarianceAbsentOverFound);
    const Thresholds trees =
        thresholdsOf(pd, nd, kTreeDistanceFoundFloorMm, kTreeDistanceAbsentOverFound);
    VerdictRule rule;
    rule.varianceFound = variance.found;
    rule.varianceAbsent = variance.absent;
    rule.treeDistanceFoundMm = trees.found;
    rule.treeDistanceAbsentMm = trees.absent;
    // The totals count every feature, including the filtered ones. An outcome other than Found or
    // NotFound is counted in neither tally.
    rule.positives = int64_t(positives.size());
    for (const VerdictFeatures& f : positives) {
        const RuleOutcome o = applyVerdictRule(rule, f);
        rule.positivesFound += o == RuleOutcome::Found;
        rule.positivesNotFound += o == RuleOutcome::NotFound;
    }
    rule.negatives = int64_t(negatives.size());
    for (const VerdictFeatures& f : negatives) {
        const RuleOutcome o = applyVerdictRule(rule, f);
        rule.negativesFound += o == RuleOutcome::Found;
        rule.negativesNotFound += o == RuleOutcome::NotFound;
    }
    return rule;
}
