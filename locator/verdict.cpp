/*
 * Turns a located landmark into a verdict ("found", "doubtful" or "not found"), a reason in words
 * and a confidence. judgeResult first rejects a position outside the scan or within kEdgeMm of its
 * end. After that it defers to the landmark's verdict rule through judgeByRule, which takes the
 * verdict from applyVerdictRule and the score from ruleConfidence, or else compares the variance
 * with the model's limit. judgeRelations runs afterwards over all entries of one scan and only
 * ever lowers found to doubtful, so it must follow judgeResult on every entry.
 */
#include "locator/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One decimal with its unit, so 50 becomes "50.0 mm"; used in the coverage message.
std::string mm(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f mm", v);
    return buf;
}

// The verdict by rule, its reason naming each feature with the thresholds it was judged by.
void judgeByRule(LocateResult& r, const VerdictRule& rule) {
    // A negative tree distance, meaning only one tree walked, is carried over as is, so the rule
    // then weighs variance alone.
    const VerdictFeatures f{r.variance, r.treeDistanceMm};
    char buf[320];
    int n = std::snprintf(buf, sizeof buf, "variance %.1f (found up to %.1f, not found above %.1f)",
                          f.variance, rule.varianceFound, rule.varianceAbsent);
    // The tree clause is appended only when both trees walked and the first part fitted in buf; n
    // is then the length written, so the second snprintf continues at the terminator.
    if (f.treeDistanceMm >= 0.0 && n > 0 && size_t(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - size_t(n),
                           ", the trees' answers %.1f mm apart (found up to %.1f, not found "
                           "above %.1f)",
                           f.treeDistanceMm, rule.treeDistanceFoundMm, rule.treeDistanceAbsentMm);
    // The switch covers all three outcomes, so the verdict is always set here.
    switch (applyVerdictRule(rule, f)) {
        case RuleOutcome::Found:
            r.verdict = kVerdictFound;
            break;
        case RuleOutcome::Doubtful:
            r.verdict = kVerdictDoubtful;
            break;
        case RuleOutcome::NotFound:
            r.verdict = kVerdictNotFound;
            break;
    }
    // The reason lists each feature with its two thresholds and always ends by naming the rule as
    // its basis.
    r.verdictReason = std::string(buf) + ": the rule learned on the model's held-out scans";
    r.confidence = ruleConfidence(rule, f);
}

}  // namespace

// A NaN variance fails the <= test and lands in NotFound, and a negative tree distance is ignored.
// Example: found 10, absent 30, variance 20, one tree: 20 is not above 30 but not within 10, so
// Doubtful.
RuleOutcome applyVerdictRule(const VerdictRule& rule, const VerdictFeatures& f) {
    const bool trees = f.treeDistanceMm >= 0.0;
    if (!(f.variance <= rule.varianceAbsent) ||
        (trees && f.treeDistanceMm > rule.treeDistanceAbsentMm))
        return RuleOutcome::NotFound;
    if (f.variance <= rule.varianceFound &&
        (!trees || f.treeDistanceMm <= rule.treeDistanceFoundMm))
        return RuleOutcome::Found;
    return RuleOutcome::Doubtful;
}

double ruleConfidence(const VerdictRule& rule, const VerdictFeatures& f) {
    // With found 10 and absent 30, a value of 20 gives (30 - 20) / (30 - 10) = 0.5; 5 gives 1; 31
    // or NaN gives 0.
    auto along = [](double value, double found, double absent) {
        if (value <= found) return 1.0;
        if (!(value <= absent)) return 0.0;
        return (absent - value) / (absent - found);  // absent > found here
    };
    double c = along(f.variance, rule.varianceFound, rule.varianceAbsent);
    // The weaker of the two features bounds the confidence: variance 0.5 and tree distance 0.8
    // give 0.5.
    if (f.treeDistanceMm >= 0.0)
        c = std::min(c,
                     along(f.treeDistanceMm, rule.treeDistanceFoundMm, rule.treeDistanceAbsentMm));
    return c;
}

// Takes the first landmark with this name; null as well when that landmark has no calibration or
// its calibration holds no rule.
const VerdictRule* verdictRuleOf(const ModelInfo& model, const std::string& landmark) {
    for (const LandmarkInfo& l : model.landmarks)
        if (l.name == landmark)
            return l.calibration && l.calibration->verdictRule ? &*l.calibration->verdictRule
                                                               : nullptr;
    return nullptr;
}

std::string coverageFault(const ScanGeometry& scan, const ModelGrid& grid) {
    static const char* const kAlong[3] = {"from right to left", "from front to back",
                                          "from feet to head"};
    // The box the scan's voxels fill, measured along each LPS axis.
    for (int a = 0; a < 3; ++a) {
        double extent = 0.0;
        for (int c = 0; c < 3; ++c)
            extent += std::fabs(scan.direction[a][c]) * scan.size[c] * scan.spacing[c];
        // Example: on a grid with 1.25 mm spacing from feet to head, 40 voxels need 50 mm.
        const double needed = kCoverageVoxels[a] * grid.spacing[a];
        // The negated test also fails a NaN extent; only the first axis that falls short is
        // reported.
        if (!(extent >= needed))
            return "covers " + mm(extent) + " " + kAlong[a] + "; the model needs at least " +
                   mm(needed);
    }
    return "";
}

// Voxel centres sit at integer indices, so -0.5 to size - 0.5 spans the outer faces: with 100
// voxels 99.5 is inside and 99.6 is not. NaN fails.
bool indexInsideScan(const Vec3& index, const ScanGeometry& scan) {
    for (int a = 0; a < 3; ++a)
        if (!(index[a] >= -0.5 && index[a] <= scan.size[a] - 0.5)) return false;
    return true;
}

void judgeResult(LocateResult& r, const ScanGeometry& scan, const VarianceLimit& limit,
                 const VerdictRule* rule) {
    // Order matters: outside the scan, then too near its edge, then the rule or the limit; each
    // earlier check returns before the later ones run.
    if (!indexInsideScan(r.voxelIndex, scan)) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "the position lies outside the scan (voxel index %.1f, %.1f, %.1f of "
                      "%d x %d x %d)",
                      r.voxelIndex[0], r.voxelIndex[1], r.voxelIndex[2], scan.size[0], scan.size[1],
                      scan.size[2]);
        r.verdict = kVerdictNotFound;
        r.verdictReason = buf;
        // With a rule, a rejected position scores 0; without one, -1 marks that no confidence
        // exists.
        r.confidence = rule ? 0.0 : -1.0;
        return;
    }
    for (int a = 0; a < 3; ++a) {
        const double i = r.voxelIndex[a];
        // Distance in mm to the nearer outer face along scan axis a. Example: index 3 of 200
        // voxels at 2 mm gives min(3.5, 196.5) * 2 = 7 mm, under kEdgeMm, so not found.
        const double inside = std::min(i + 0.5, scan.size[a] - 0.5 - i) * scan.spacing[a];
        if (inside < kEdgeMm) {
            // Name the scan axis by the patient axis it runs along most.
            int along = 0;
            // Column a of direction gives scan axis a in LPS; the row with the largest absolute
            // component names the patient axis it mostly follows.
            for (int row = 1; row < 3; ++row)
                if (std::fabs(scan.direction[row][a]) > std::fabs(scan.direction[along][a]))
                    along = row;
            static const char* const kAxis[3] = {"right to left", "front to back", "feet to head"};
            char buf[240];
            std::snprintf(buf, sizeof buf,
                          "lies %.1f mm from the end of the scan (%s), under %.0f mm: the walkers "
                          "stopped at its edge, so the landmark is taken to lie beyond it",
                          inside, kAxis[along], kEdgeMm);
            r.verdict = kVerdictNotFound;
            r.verdictReason = buf;
            r.confidence = rule ? 0.0 : -1.0;
            return;
        }
    }
    if (rule) {
        judgeByRule(r, *rule);
        return;
    }
    const char* basis = limit.fromModel ? "the highest on the model's held-out scans"
                                        : "a fixed limit (the model stores no held-out variances)";
    char buf[300];
    // A NaN variance fails <= and so counts as above the limit and is doubtful.
    const bool settled = r.variance <= limit.value;
    std::snprintf(buf, sizeof buf, "variance %.1f %s %.1f, %s; the model holds no verdict rule",
                  r.variance, settled ? "within" : "above", limit.value, basis);
    r.verdict = settled ? kVerdictFound : kVerdictDoubtful;
    r.verdictReason = buf;
    r.confidence = -1.0;
}

void judgeRelations(std::vector<LocateResult>& entries,
                    const std::vector<LandmarkRelation>& relations,
                    const std::function<bool(const Vec3&)>& insideScan) {
    // Doubtful results still count as comparison partners; only results that failed or were judged
    // not found are left out.
    auto usable = [](const LocateResult& r) { return r.ok && r.verdict != kVerdictNotFound; };
    // Returns the first usable entry with that name, or null.
    auto find = [&](const std::string& name) -> const LocateResult* {
        for (const LocateResult& r : entries)
            if (r.landmark == name && usable(r)) return &r;
        return nullptr;
    };
    std::vector<std::string> reasons(entries.size());
    std::vector<int> compared(entries.size(), 0), implausible(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const LocateResult& self = entries[i];
        if (!usable(self)) continue;
        for (const LandmarkRelation& rel : relations) {
            const bool isFrom = rel.from == self.landmark, isTo = rel.to == self.landmark;
            if (!isFrom && !isTo) continue;
            const LocateResult* other = find(isFrom ? rel.to : rel.from);
            if (!other) continue;
            // Oriented so that to minus from is measured in the same direction as rel.meanMm,
            // whichever side self is on.
            const LocateResult& from = isFrom ? self : *other;
            const LocateResult& to = isFrom ? *other : self;
            double deviation = 0.0, spreads = 0.0;
            for (int a = 0; a < 3; ++a) {
                // Example: mean offset (0, 0, 30), sd (2, 2, 5), actual offset (0, 0, 45) gives d
                // = 15 on z, a deviation of 15 mm and 3 spreads: beyond 10 mm but within 4
                // spreads, so plausible.
                const double d = to.positionLps[a] - from.positionLps[a] - rel.meanMm[a];
                // The floor stops a near-zero sd from inflating the spread count.
                const double sd = std::max(rel.sdMm[a], kRelationSdFloorMm);
                deviation += d * d;
                spreads += (d / sd) * (d / sd);
            }
            deviation = std::sqrt(deviation);
            spreads = std::sqrt(spreads);
            ++compared[i];
            // Implausible only when the deviation is beyond both the mm floor and the spread
            // limit; a NaN deviation also counts as implausible.
            if (!(deviation <= kRelationFloorMm || spreads <= kRelationSpreads)) {
                ++implausible[i];
                char buf[200];
                std::snprintf(buf, sizeof buf,
                              "%s%.1f mm from where %s puts it (%.1f standard deviations of the "
                              "training scans)",
                              reasons[i].empty() ? "" : ", ", deviation, other->landmark.c_str(),
                              spreads);
                reasons[i] += buf;
            }
        }
    }
    // The related landmarks not found where a found one places them inside the scan, unless
    // another related landmark was found.
    std::vector<std::string> missing(entries.size());
    // This second pass runs only when insideScan is given, and only for entries with no comparison
    // partner in the first pass.
    for (size_t i = 0; insideScan && i < entries.size(); ++i) {
        const LocateResult& self = entries[i];
        if (!usable(self) || compared[i] > 0) continue;
        for (const LandmarkRelation& rel : relations) {
            const bool isFrom = rel.from == self.landmark, isTo = rel.to == self.landmark;
            if (!isFrom && !isTo) continue;
            const std::string& otherName = isFrom ? rel.to : rel.from;
            // A related landmark counts as absent when some entry for it ran successfully and was
            // judged not found.
            const bool absent = std::any_of(entries.begin(), entries.end(), [&](auto& r) {
                return r.landmark == otherName && r.ok && r.verdict == kVerdictNotFound;
            });
            Vec3 expected;
            for (int a = 0; a < 3; ++a)
                expected[a] = self.positionLps[a] + (isFrom ? rel.meanMm[a] : -rel.meanMm[a]);
            if (absent && insideScan(expected))
                missing[i] += (missing[i].empty() ? "" : " and ") + otherName;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].verdict != kVerdictFound) continue;
        // A strict majority is needed: 2 of 3 implausible demotes, 1 of 2 does not.
        if (compared[i] > 0 && 2 * implausible[i] > compared[i]) {
            entries[i].verdict = kVerdictDoubtful;
            entries[i].verdictReason = "lies " + reasons[i];
        } else if (!missing[i].empty()) {
            entries[i].verdict = kVerdictDoubtful;
            entries[i].verdictReason = missing[i] +
                                       " not found where the training scans place it from here, "
                                       "inside the scan; " +
                                       entries[i].verdictReason;
        }
    }
}
