// Building a whole model directory from annotated scans, resumably: everything is built under
// OUT.partial (held by a lock while a run works there) and renamed to OUT at the very end. The
// stages are the training set (the crops and the canvas shift of the walkers' start), each tree
// grown and packed, model.json, and the calibration on the held-out scans; a stopped run (a
// signal, a kill) resumes at the stage it stopped in when run again with the same inputs. Nothing
// is printed: stages, progress and calibrations go to an observer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/crop_set.h"
#include "formats/model_file.h"
#include "imaging/model_grid.h"
#include "model_builder/annotations.h"
#include "model_builder/calibration.h"
#include "model_builder/landmark_annotations.h"

// Seed of the walkers when calibrating: fixed, so a model is reproducible.
constexpr uint32_t kCalibrationSeed = 20261212;

class ModelBuildObserver {
  public:
    virtual ~ModelBuildObserver() = default;
    // A stage begins (or is found done before): "tree 0: grown before".
    virtual void stage(const std::string& text) { (void)text; }
    // A stopped run in partial is continued.
    virtual void resuming(const std::string& partial) { (void)partial; }
    // Steps of a stage, counted: "train: scan" (scans cropped), "train: tree 0 pass".
    virtual void stepsStarting(const std::string& what, int32_t total) { (void)what, (void)total; }
    virtual void stepDone(int32_t done, const std::string& id, const std::string& status) {
        (void)done, (void)id, (void)status;
    }
    virtual void stepsEnded() {}
    // A landmark's calibration was measured (landmark "" in a model of one landmark).
    virtual void calibrated(const std::string& landmark, const CalibrationStats& mm,
                            const CalibrationStats& vox, const ModelGrid& grid) {
        (void)landmark, (void)mm, (void)vox, (void)grid;
    }
    // A landmark's verdict rule was learned from the held-out scans and slabs of them without it.
    virtual void verdictLearned(const std::string& landmark, const VerdictRule& rule) {
        (void)landmark, (void)rule;
    }
    // Whether the terminal shows progress drawn in place (for the calibration's own lines).
    virtual bool terminal() const { return false; }
    // Where the calibration's progress lines go (null: nowhere).
    virtual std::FILE* progressLines() const { return stderr; }
};

struct ModelBuildOptions {
    std::string annotations;  // the list's path: named in messages and the model's notes
    std::string out;          // the model directory to create
    std::string landmark = "landmark";
    std::vector<uint32_t> seeds = {1000000000u, 1000000001u};
    // A second, finer stage to grow after the first (two more trees with the same seeds).
    std::optional<FineStage> fine;
    // Asked while a tree grows, besides SIGINT and SIGTERM: true stops it at the next split,
    // leaving OUT.partial to resume from.
    std::function<bool()> cancelled;
    // Whether SIGINT and SIGTERM stop a growing tree (the handlers the process had are put back
    // afterwards). False leaves them to an embedding's own handlers, which stop the build
    // through cancelled.
    bool handleSignals = true;
};

// The outcome of a build: status 0 when the model is written, 1 with error when it is not (a
// stopped run's error says how to continue), 2 on unusable options.
struct ModelBuildResult {
    int status = 0;
    std::string error;
    std::string outDir;    // the model directory written
    double seconds = 0.0;  // the whole build's time
};

class ModelBuild {
  public:
    // list: the annotated scans, checked; grid: the model grid (its spacing).
    ModelBuild(ModelBuildOptions options, std::vector<Annotation> list, ModelGrid grid);
    ModelBuildResult run(ModelBuildObserver& observer);

  private:
    ModelBuildOptions o_;
    std::vector<Annotation> list_;
    ModelGrid grid_;
};

// A model of several landmarks from a list that names them: each landmark's model is built in
// turn into OUT.partial/<landmark> (a stopped run resumes at the first landmark not finished),
// then model.json lists them all and OUT.partial becomes OUT.
ModelBuildResult buildSeveralLandmarks(const ModelBuildOptions& options, const LandmarkList& list,
                                       const ModelGrid& grid, ModelBuildObserver& observer);

// The training set of the annotated scans, one crop per row, the rows of isHeldOutSlot held out;
// written to path (whole or not at all). start (when given) receives the canvas shift of the
// landmark's walkers, from where the scans trained on hold it. annotations names the list in
// messages. cancelled (when given) is asked before each scan: true stops with an error. With fine,
// the crops are the fine stage's (cropFineStage) and start is left as it is.
bool buildTrainingSet(const std::string& annotations, const std::vector<Annotation>& list,
                      const ModelGrid& grid, const std::string& path, CropSet& set,
                      std::string& error, ModelBuildObserver& observer,
                      StartOffset* start = nullptr, const std::function<bool()>& cancelled = {},
                      const FineStage* fine = nullptr);

// Measures the model's offset on annotated scans it was not trained on, with fixed seeds and no
// correction, learns its verdict rule from them and from slabs of them without the landmark
// (verdict_learning.h), stores the calibration, the rule and the accuracy in its model.json, and
// writes its report.html (trainingSeconds < 0: not known).
bool calibrateModel(const std::string& modelDir, const std::vector<Annotation>& scans,
                    double trainingSeconds, ModelBuildObserver& observer, std::string& error);
// The same for a model of several landmarks: each landmark's measured on the list's points of it,
// every scan read once.
bool calibrateSeveral(const std::string& modelDir, const std::string& listPath,
                      CoordinateSystem system, ModelBuildObserver& observer, std::string& error);

// What train is asked to build, unchecked: the list, the coordinate system of its points (""
// unstated; markups state their own), the model directory, the landmarks named (none: the list's
// own, or "landmark" for a list of one), both trees' seeds and the model grid's spacing.
struct TrainRequest {
    std::string annotations;
    std::string coords;
    std::string out;
    std::vector<std::string> landmarks;
    std::vector<uint32_t> seeds = {1000000000u, 1000000001u};
    std::vector<double> spacing = {0.8, 0.8, 1.25};
    // A second stage on a finer grid (the fine spacing: empty for half the grid's spacing).
    bool fineStage = false;
    std::vector<double> fineSpacing;
};

// A request checked and its list read: a build ready to run, or why it cannot be (status 2:
// unusable options; 1: the list or its scans cannot train a model, with fileFault when a file
// could not be read rather than holding bad values).
struct TrainPlan {
    int status = 0;
    std::string error;
    bool fileFault = false;
    ModelBuildOptions options;
    ModelGrid grid;
    bool several = false;          // a list naming several landmarks: landmarkList holds it
    std::vector<Annotation> list;  // a list of one landmark
    LandmarkList landmarkList;
};
TrainPlan planTraining(const TrainRequest& request);
// Why spacing cannot be a model grid's: not three positive finite mm ("" when it can).
std::string spacingFault(const std::vector<double>& spacing);
// The plan's build: ModelBuild, or buildSeveralLandmarks for a list of several.
ModelBuildResult runTraining(const TrainPlan& plan, ModelBuildObserver& observer);

// Why a list of count scans cannot train a model ("" when it can).
std::string scanCountFault(const std::string& listName, size_t count);
// Every scan of the list opened and its header checked before any work starts, so that a broken
// scan is refused in one line naming the list's line instead of stopping a run midway; "" when all
// are sound.
std::string listedScanFault(const std::string& listPath, const std::vector<Annotation>& list);
