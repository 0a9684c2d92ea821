// Whether a result can be taken as the landmark: "found", "doubtful" or "not found", with
// the reason in words. A scan too small to hold what the trees look at is refused before it is
// searched; a position outside the scan is never reported as found. Then, when the model learned
// a verdict rule at calibration, the rule on the walker's variance and the trees' agreement
// decides; a model without one calls doubtful a walker that settled less well than on any of its
// held-out scans.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/model_file.h"
#include "imaging/model_grid.h"
#include "imaging/scan.h"
#include "locator/batch_report.h"
#include "locator/locate_result.h"

constexpr const char* kVerdictFound = "found";
constexpr const char* kVerdictDoubtful = "doubtful";
constexpr const char* kVerdictNotFound = "not found";

// The trees were grown on crops of 160 x 160 x 80 grid voxels with the landmark at the centre;
// a scan must cover at least half of that along each axis (64 x 64 x 50 mm on the demo grid)
// to hold the landmark with the anatomy its trees probe around it.
constexpr int32_t kCoverageVoxels[3] = {80, 80, 40};

// "" when the scan covers enough of the patient for the model's grid, else why not ("covers
// 1.3 mm from feet to head; the model needs at least 50.0 mm"), no file name.
std::string coverageFault(const ScanGeometry& scan, const ModelGrid& grid);

// A landmark found less than this far inside the scan's edge, along any of its axes, is taken as
// not found: the walkers have run into the end of the scanned volume, which is where they stop
// when the landmark lies beyond it (a slab cut below the carina, a vertebra above the scan's top).
// The trees were trained on the anatomy 50 mm and more on each side of the landmark.
constexpr double kEdgeMm = 20.0;

// Whether a continuous voxel index (i, j, k) lies inside the scan's voxels, their outer faces
// included.
bool indexInsideScan(const Vec3& index, const ScanGeometry& scan);

// Another landmark's offset says something only when it lies more than kRelationFloorMm from the
// model's mean and more than kRelationSpreads standard deviations away, axis by axis (each
// deviation at least kRelationSdFloorMm): anatomy varies, a wrong find lies far off.
constexpr double kRelationFloorMm = 10.0;
constexpr double kRelationSpreads = 4.0;
constexpr double kRelationSdFloorMm = 1.0;

// Calls doubtful, with the reason, each found landmark that lies where most of the others it can
// be compared with (found or doubtful, named in a relation with it) make it implausible; and,
// when insideScan is given (whether an LPS point lies inside the scanned volume), each found
// landmark none of whose related landmarks was found while one that it places inside the scan
// was not found there: a neighbouring vertebra taken for the one sought in a scan cut below it.
void judgeRelations(std::vector<LocateResult>& entries,
                    const std::vector<LandmarkRelation>& relations,
                    const std::function<bool(const Vec3&)>& insideScan = nullptr);

// What a verdict rule weighs of a result: the winning walker's variance and the distance in mm
// between the two trees' answers (below 0: one tree walked, the rule then weighs variance alone).
struct VerdictFeatures {
    double variance = 0.0;
    double treeDistanceMm = -1.0;
};

enum class RuleOutcome { Found, Doubtful, NotFound };

// Not found when either feature lies above its absent threshold (a variance that is not a number
// too), found when both lie at or below their found threshold, else doubtful.
RuleOutcome applyVerdictRule(const VerdictRule& rule, const VerdictFeatures& f);

// How far a result lies from not found under the rule, 0 to 1: per feature 1 at or within its
// found threshold, falling linearly to 0 at its not-found threshold and 0 beyond (a variance that
// is not a number: 0); the lower of the two features. So a found result has 1, a result not found
// 0, a doubtful one lies between. The relations between landmarks do not change it.
double ruleConfidence(const VerdictRule& rule, const VerdictFeatures& f);

// The rule of a landmark of the model, or null when it learned none (an older model).
const VerdictRule* verdictRuleOf(const ModelInfo& model, const std::string& landmark);

// The verdict of a located landmark, from where it lies in the scan and, with a rule, the rule
// (and the confidence: 0 outside the scan); without one, how well its walkers settled against
// the model's limit (no confidence).
void judgeResult(LocateResult& r, const ScanGeometry& scan, const VarianceLimit& limit,
                 const VerdictRule* rule = nullptr);
