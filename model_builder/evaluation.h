// Running a model over annotated scans with locate's own pipeline, and
// reporting its errors in millimetres and in model-grid voxels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/model_file.h"
#include "imaging/model_grid.h"
#include "locator/locate_scan.h"
#include "model_builder/annotations.h"
#include "model_builder/calibration.h"
#include "model_builder/landmark_annotations.h"

struct ScanEvaluation {
    Annotation annotation;
    std::string id;
    bool ok = false;
    std::string error;
    Vec3 found{};                  // reported position (calibrated when the run calibrates), LPS mm
    Offset errorMm{};              // found - annotated, LPS mm
    double variance = 0.0;         // the winning walker's
    double treeDistanceMm = -1.0;  // between the two trees' answers; -1 with one tree
    std::string verdict;           // "found", "doubtful" or "not found"
};

// A landmark reported found this far or farther from where it was annotated is a false find.
constexpr double kFalseFindMm = 10.0;

struct EvaluationReport {
    std::vector<ScanEvaluation> scans;
    std::vector<Offset> offsets() const;    // errorMm of the scans that succeeded
    std::vector<double> variances() const;  // finite ones, of the scans that succeeded
};

// Locates every annotated scan (seed of each: batchSeed(seed, its id)),
// continuing past scans that fail. Fails only when no scan could be located. Progress lines go
// to progress (null: nowhere).
bool evaluateModel(LocateModel& model, const std::vector<Annotation>& scans, uint32_t seed,
                   bool calibrate, bool terminal, EvaluationReport& report, std::string& error,
                   std::FILE* progress = stderr);

// Locates every scan of a list of several landmarks once (seed of each: batchSeed(seed, its id))
// and reports each of the model's landmarks on its own: reports[l] for model.landmarks[l], left
// empty for a landmark the list does not carry.
void evaluateLandmarks(LocateModel& model, const LandmarkList& list, uint32_t seed, bool calibrate,
                       bool terminal, std::vector<EvaluationReport>& reports,
                       std::FILE* progress = stderr);

// Stores the measured calibration and the held-out accuracy in the model's description.
// mm and vox: the same offsets measured in mm and in grid voxels; variances: the winning
// walkers' on the same scans, which tell later results that lie beyond them.
void applyCalibration(ModelInfo& info, const CalibrationStats& mm, const CalibrationStats& vox,
                      const std::vector<double>& variances);
void printCalibration(std::FILE* out, const CalibrationStats& mm, const CalibrationStats& vox,
                      const ModelGrid& grid);

// Offsets in mm as offsets in grid voxels.
std::vector<Offset> inVoxels(const std::vector<Offset>& mm, const ModelGrid& grid);

struct EvaluateOptions {
    std::string model;
    std::string annotations;
    std::string coords;
    std::string csv;
    bool noCalibration = false;
    uint32_t seed = 1;
    bool terminal = false;         // progress drawn in place on stderr
    std::FILE* progress = stderr;  // where progress lines go (null: nowhere)
};

// The errors of the located scans summed up, as train evaluate prints them (zeros when none).
struct EvaluationSummary {
    int located = 0;
    int failed = 0;
    Offset meanOffsetMm{};  // found - annotated, LPS mm
    struct Spread {
        double mean = 0.0, median = 0.0, p90 = 0.0, max = 0.0;
    };
    Spread mm, voxels;  // of the errors' lengths
    // The located scans' verdicts against the annotations: falseFinds are those found
    // kFalseFindMm or more off (counted in found as well).
    struct Verdicts {
        int found = 0, falseFinds = 0, doubtful = 0, notFound = 0;
    };
    Verdicts verdicts;
};

// One landmark's part of an evaluation.
struct LandmarkEvaluation {
    std::string landmark;
    EvaluationReport report;
    EvaluationSummary summary;
};

// What train evaluate found: text, the per-scan errors and a summary as the program prints them
// on stdout, and the same as values (landmarks; all: over every scan and landmark pair); status 0
// when every scan was located, 1 otherwise (or with error: why the evaluation could not be made
// or its CSV written, after text), 2 on unusable arguments. badList: the list could be read but
// its content is unusable.
struct EvaluationRun {
    int status = 0;
    std::string error;
    bool badList = false;
    std::string text;
    ModelGrid grid;
    std::vector<LandmarkEvaluation> landmarks;
    EvaluationSummary all;
};
EvaluationRun runEvaluate(const EvaluateOptions& options);
