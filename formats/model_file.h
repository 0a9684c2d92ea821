// A model directory: its description model.json and its two trees' files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TrainingInfo {
    std::vector<std::string> scans;  // the scans the trees were trained on
    uint32_t seeds[2] = {0, 0};      // the trainer's seeds, one per tree
    std::string date;
    std::string notes;  // optional
};

// Error on held-out scans, when it was measured.
struct AccuracyInfo {
    double heldOutMm = 0.0;
    double heldOutVoxels = 0.0;
};

// How locate calls a landmark found, doubtful or not found, learned at calibration from the
// held-out scans (positives) and the same scans cut so that the landmark lies outside them
// (negatives). Two features of a result: the winning walker's variance, and the distance in mm
// between the answers of the two trees. A result is not found when either lies above its
// "absent" threshold, found when both lie at or below their "found" threshold, else doubtful.
// The counts are what the rule gave on the scans it was learned from.
struct VerdictRule {
    double varianceFound = 0.0, varianceAbsent = 0.0;
    double treeDistanceFoundMm = 0.0, treeDistanceAbsentMm = 0.0;
    int64_t positives = 0, positivesFound = 0, positivesNotFound = 0;
    int64_t negatives = 0, negativesNotFound = 0, negativesFound = 0;
};

// A correction measured after training; every field optional.
struct CalibrationInfo {
    std::optional<std::array<double, 3>> offsetLpsMm;  // to add to a found point
    std::optional<double> spreadMm;
    std::optional<int64_t> n;  // scans it was measured on
    std::optional<bool> applied;
    // How it was measured: the mean of found - true, its standard error, the
    // axes it is applied on, and the median held-out error before and after.
    std::optional<std::array<double, 3>> meanErrorLpsMm;
    std::optional<std::array<double, 3>> standardErrorMm;
    std::optional<std::array<bool, 3>> appliedAxes;
    std::optional<double> heldOutBeforeMm;
    std::optional<double> heldOutAfterMm;
    std::optional<std::string> note;
    // The winning walker's variance on each held-out scan located: what the
    // model's own confident answers look like, for flagging doubtful results.
    std::optional<std::vector<double>> heldOutVariance;
    // Absent in models calibrated before rules were learned: locate then flags by variance alone.
    std::optional<VerdictRule> verdictRule;
};

// One landmark of a model: its name, the subdirectory holding its two trees (empty: the model
// directory itself, as in the single-landmark format) and what was measured of it.
// Where a landmark's walkers start: the detector starts them within 50 voxels of the canvas
// centre across, so for a landmark that training scans hold away from the middle of their field
// of view the canvas is moved by this many grid voxels along x and y (LPS), putting the
// landmark's usual place at the centre.
using StartOffset = std::array<int32_t, 2>;

// A landmark's second, finer stage: two more trees, grown on crops cut from the training scans
// resampled at a finer spacing onto a canvas of canvas[0] x canvas[1] x canvas[2] voxels placed
// so that the landmark lies where the walkers start. locate resamples each scan again onto such
// a canvas placed at the first stage's answer and walks these trees there; their answer is the
// result. The tree files lie in the subdirectory treeDir of the landmark's own trees' directory.
struct FineStage {
    std::array<double, 3> spacing{};  // mm along x, y, z
    std::array<int32_t, 3> canvas{};
    std::string treeDir = "fine";
};

struct LandmarkInfo {
    std::string name;
    std::string treeDir;
    std::optional<AccuracyInfo> accuracy;
    std::optional<CalibrationInfo> calibration;
    std::optional<StartOffset> startOffset;  // absent: {0, 0}
    std::optional<FineStage> fineStage;      // absent: the first stage's answer is the result
};

// The canvas shift of a landmark ({0, 0} when the model gives none).
inline StartOffset startOffsetOf(const LandmarkInfo& landmark) {
    return landmark.startOffset.value_or(StartOffset{0, 0});
}

// Where landmark `to` lies from landmark `from` over annotated scans of a model of several:
// the mean of to - from in LPS mm and its standard deviation per axis, over n scans. A landmark
// found where the others make it implausible is doubtful.
struct LandmarkRelation {
    std::string from, to;
    std::array<double, 3> meanMm{};
    std::array<double, 3> sdMm{};
    int64_t n = 0;
};

struct WrittenBy {
    std::string version, build;
};

struct ModelInfo {
    int64_t formatVersion = 1;  // 1: one landmark (the fields below); 2: the landmarks list
    std::string landmark;
    double spacing[3] = {1.0, 1.0, 1.0};  // the model grid, mm along x, y, z (LPS)
    int32_t canvas[2] = {512, 512};
    TrainingInfo training;
    std::optional<AccuracyInfo> accuracy;
    std::optional<CalibrationInfo> calibration;
    std::optional<StartOffset> startOffset;
    std::optional<FineStage> fineStage;
    // Every landmark of the model. Read from either format: in format 1 the one entry mirrors
    // landmark, accuracy and calibration above. Written as the list in format 2 only.
    std::vector<LandmarkInfo> landmarks;
    std::vector<LandmarkRelation> relations;  // format 2 only; empty when not measured
    // The release and source revision of the program that last wrote the file.
    std::optional<WrittenBy> writtenBy;
};

// Landmark names are file names too (their results and trees are filed under them):
// 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'.
bool isValidLandmarkName(const std::string& name);

// model.json:
// {
//   "format_version": 1,
//   "landmark": "NAME",
//   "grid": { "spacing_mm": [x, y, z], "canvas": [512, 512] },
//   "training": { "scans": ["..."], "seeds": [s0, s1], "date": "...", "notes": "..." },
//   "accuracy": { "held_out_mm": e, "held_out_voxels": v },                        (optional)
//   "calibration": { "offset_lps_mm": [x, y, z], "spread_mm": s, "n": n, "applied": b,
//                    "mean_error_lps_mm": [x, y, z], "standard_error_mm": [x, y, z],
//                    "applied_axes": [bx, by, bz], "held_out_before_mm": e,
//                    "held_out_after_mm": e, "note": "...", "held_out_variance": [v, ...],
//                    "verdict_rule": { "variance_found_max": v, "variance_absent_above": v,
//                                      "tree_distance_found_max_mm": d,
//                                      "tree_distance_absent_above_mm": d,
//                                      "positives": n, "positives_found": n,
//                                      "positives_not_found": n, "negatives": n,
//                                      "negatives_not_found": n, "negatives_found": n } }
//                                                                      (optional, each field too;
//                        the rule's fields all required, thresholds >= 0 with found <= absent,
//                        each count from 0 to its total)
//   "walker_start_voxels": [dx, dy]                               (optional, -65536 to 65536)
//   "fine_stage": { "spacing_mm": [x, y, z], "canvas": [nx, ny, nz], "trees": "SUBDIR" }
//                      (optional; spacing positive and finite, canvas sizes from 1 to 4096, SUBDIR
//                       a name as valid as a landmark's, beside the landmark's tree files)
//   "written_by": { "version": "...", "build": "..." }                                (optional)
// }
// or, for several landmarks, format_version 2 with "landmarks" in place of "landmark",
// "accuracy" and "calibration":
//   "landmarks": [ { "name": "NAME", "trees": "SUBDIR", "accuracy": {...}, "calibration": {...},
//                    "walker_start_voxels": [dx, dy], "fine_stage": {...} }, ... ],
// each landmark's trees in SUBDIR (a name as valid as a landmark's) of the model directory, and
// optionally "relations": [ { "from": "NAME", "to": "NAME", "mean_offset_lps_mm": [x, y, z],
// "sd_mm": [x, y, z], "n": n }, ... ] between landmarks of the model.
// Names and tree directories unique; at least one landmark.
// Keys not named here are ignored. format_version must be 1 or 2; spacing positive and finite;
// canvas sizes from 1 to 65536; seeds from 0 to 2^32 - 1.

struct ModelInfoResult {
    ModelInfo info;
    std::string error;  // "" on success, else naming the offending key
    bool ok() const { return error.empty(); }
};

ModelInfoResult parseModelJson(const std::string& text);

// The text of model.json: keys in the order above, indented by two, ending with a newline.
std::string toJson(const ModelInfo& info);

// The four tree files of one landmark.
struct TreeFiles {
    std::string tree0, tree0Size, tree1, tree1Size;  // h00.bin, h00_size.bin, h01.bin, h01_size.bin
};

struct ModelDir {
    ModelInfo info;
    std::string tree0, tree0Size, tree1, tree1Size;  // the first landmark's, as trees[0]
    std::vector<TreeFiles> trees;                    // one per entry of info.landmarks
    // One per entry of info.landmarks: its fine stage's tree files (empty paths without one).
    std::vector<TreeFiles> fineTrees;
    std::string error;  // "" on success, else naming the file
    bool ok() const { return error.empty(); }
};

// Reads dir/model.json (at most 1 MiB) and checks that every landmark's four tree files (and its
// fine stage's four) are non-empty regular files.
ModelDir loadModelDir(const std::string& dir);
