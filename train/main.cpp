// train: a whole model from annotated scans in one command, and its
// evaluation in millimetres.
//   train --annotations LIST [--coords LPS|RAS] --out MODEL_DIR [...]
//   train evaluate --model DIR --annotations LIST [--coords LPS|RAS] [...]
// The build itself is model_builder's ModelBuild; this program parses, runs it and prints.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "formats/model_file.h"
#include "formats/text_file.h"
#include "locator/progress.h"
#include "model_builder/annotations.h"
#include "model_builder/evaluation.h"
#include "model_builder/landmark_annotations.h"
#include "model_builder/model_build.h"
#include "platform/version.h"

namespace {

// Options of the default training verb; the trainset verb fills a second instance of its own.
struct TrainOptions {
    std::string annotations;
    std::string coords;
    std::string out;
    std::vector<std::string> landmarks;  // --landmark, repeatable: the landmarks to train
    // The committed demo model's seeds and grid: the in-plane spacing of a typical chest CT and
    // its usual 1.25 mm slices.
    std::vector<uint32_t> seeds = TrainRequest().seeds;
    // The defaults are copied from a default TrainRequest, so a run without --seeds or --spacing
    // sends runTrain the request's own values.
    std::vector<double> spacing = TrainRequest().spacing;
    bool fineStage = false;           // --fine-stage
    // Empty unless given; a non-empty value also turns the fine stage on in runTrain.
    std::vector<double> fineSpacing;  // --fine-spacing
};

// status defaults to 1; faults in the options pass 2, the same status main returns for parse
// errors.
int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "train: %s\n", message.c_str());
    return status;
}

// Stages as "== ..." lines and calibrations on stdout, progress on stderr.
class Printer : public ModelBuildObserver {
  public:
    void stage(const std::string& text) override {
        std::printf("== %s\n", text.c_str());
        std::fflush(stdout);
    }
    void resuming(const std::string& partial) override {
        std::printf("resuming the stopped run in %s\n", partial.c_str());
    }
    // Each group of steps gets a new Progress that replaces the previous one; stepDone and
    // stepsEnded dereference progress_ without a check, so stepsStarting must come first.
    void stepsStarting(const std::string& what, int32_t total) override {
        progress_.emplace(stderr, total, terminal(), what);
    }
    void stepDone(int32_t done, const std::string& id, const std::string& status) override {
        progress_->update(done, id, status);
    }
    void stepsEnded() override { progress_->finish(); }
    void calibrated(const std::string& landmark, const CalibrationStats& mm,
                    const CalibrationStats& vox, const ModelGrid& grid) override {
        // The heading is printed only for a named landmark, so the calibration lines follow their
        // landmark's "==" line.
        if (!landmark.empty()) std::printf("== %s\n", landmark.c_str());
        printCalibration(stdout, mm, vox, grid);
    }
    void verdictLearned(const std::string& landmark, const VerdictRule& r) override {
        // With an empty landmark the header reads "verdict rule"; otherwise it reads "verdict rule
        // of NAME".
        std::printf(
            "  verdict rule%s%s: found at variance <= %.1f and trees <= %.1f mm apart, not "
            "found above %.1f or %.1f mm\n"
            "    held-out scans: %lld of %lld found; slabs without it: %lld of %lld "
            "not found, %lld found\n",
            landmark.empty() ? "" : " of ", landmark.c_str(), r.varianceFound,
            r.treeDistanceFoundMm, r.varianceAbsent, r.treeDistanceAbsentMm,
            (long long)r.positivesFound, (long long)r.positives, (long long)r.negativesNotFound,
            (long long)r.negatives, (long long)r.negativesFound);
        // Flushed so these lines come out before progress that is later written to stderr when
        // both streams share a terminal.
        std::fflush(stdout);
    }
    // True only when stderr is a terminal, e.g. false when stderr is redirected to a file.
    bool terminal() const override { return isatty(fileno(stderr)) != 0; }

  private:
    std::optional<Progress> progress_;
};

// The coordinate system and the grid's spacing shared by every verb; status 2 when unusable.
int readGridOptions(const TrainOptions& o, CoordinateSystem& system, ModelGrid& grid) {
    // An empty --coords leaves system at the caller's value, CoordinateSystem::Unstated in its
    // only caller.
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system))
        return fail("--coords " + o.coords + ": expected LPS or RAS", 2);
    // A spacing fault exits with 2 as a usage error before any file is read; the grid takes the
    // spacing only after the check passes.
    if (const std::string fault = spacingFault(o.spacing); !fault.empty()) return fail(fault, 2);
    for (int a = 0; a < 3; ++a)
        grid.spacing[a] = o.spacing[a];
    return 0;
}

// Reads the annotated list and checks it can train a model.
int readTrainingInputs(const TrainOptions& o, std::vector<Annotation>& list, ModelGrid& grid) {
    CoordinateSystem system = CoordinateSystem::Unstated;
    // Any nonzero status from the option checks is returned as it is, so usage faults keep status
    // 2.
    if (const int status = readGridOptions(o, system, grid)) return status;
    std::string error;
    if (!readAnnotations(o.annotations, system, list, error)) return fail(error);
    // The list must parse first, then its scan count and then its listed scans are checked; the
    // first fault's message is returned with status 1.
    if (!(error = scanCountFault(o.annotations, list.size())).empty()) return fail(error);
    if (!(error = listedScanFault(o.annotations, list)).empty()) return fail(error);
    return 0;
}

// The trainset verb: builds only the crops of the listed scans into the file named by --out; set
// is filled but not read afterwards.
int runTrainingSet(const TrainOptions& o) {
    std::vector<Annotation> list;
    ModelGrid grid;
    if (const int status = readTrainingInputs(o, list, grid)) return status;
    std::string error;
    CropSet set;
    Printer printer;
    if (!buildTrainingSet(o.annotations, list, grid, o.out, set, error, printer))
        return fail(error);
    std::printf("wrote %s\n", o.out.c_str());
    return 0;
}

struct CalibrateOptions {
    std::string model;
    std::string annotations;
    std::string coords;
};

// Unlike training, this path checks --coords itself and applies no scan-count check to the list.
int runCalibrate(const CalibrateOptions& o) {
    std::string error;
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system))
        return fail("--coords " + o.coords + ": expected LPS or RAS", 2);
    const ModelDir dir = loadModelDir(o.model);
    if (!dir.ok()) return fail(dir.error);
    Printer printer;
    // Models of format version 2 or higher go to calibrateSeveral, which takes the list's path and
    // reads it itself; older models are calibrated here from the parsed list.
    if (dir.info.formatVersion >= 2) {
        if (!calibrateSeveral(o.model, o.annotations, system, printer, error)) return fail(error);
        std::printf("calibrated %s\n", o.model.c_str());
        return 0;
    }
    std::vector<Annotation> list;
    if (!readAnnotations(o.annotations, system, list, error)) return fail(error);
    if (!(error = listedScanFault(o.annotations, list)).empty()) return fail(error);
    if (!calibrateModel(o.model, list, -1.0, printer, error)) return fail(error);
    std::printf("calibrated %s on %zu scans\n", o.model.c_str(), list.size());
    return 0;
}

// A model from the list (of one landmark or several), checked and built by the library.
int runTrain(const TrainOptions& o) {
    // Every option is copied into a TrainRequest; planTraining and runTraining report any fault,
    // and their status and message are passed through unchanged.
    TrainRequest request;
    request.annotations = o.annotations;
    request.coords = o.coords;
    request.out = o.out;
    request.landmarks = o.landmarks;
    request.seeds = o.seeds;
    request.spacing = o.spacing;
    // --fine-spacing alone requests the fine stage, e.g. "--fine-spacing 0.5,0.5,0.625" with no
    // --fine-stage flag.
    request.fineStage = o.fineStage || !o.fineSpacing.empty();
    request.fineSpacing = o.fineSpacing;
    const TrainPlan plan = planTraining(request);
    if (plan.status != 0) return fail(plan.error, plan.status);
    Printer printer;
    const ModelBuildResult built = runTraining(plan, printer);
    if (built.status != 0) return fail(built.error, built.status);
    // plan.several chooses the message that states how many landmarks the model holds.
    if (plan.several)
        std::printf("wrote the model %s of %zu landmarks in %.0f s\n", built.outDir.c_str(),
                    plan.landmarkList.landmarks.size(), built.seconds);
    else
        std::printf("wrote the model %s in %.0f s\n", built.outDir.c_str(), built.seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "train: a landmark model from 12 or more annotated scans, and its evaluation in mm"};
    app.set_version_flag("--version", platform::versionLine("train"));
    TrainOptions o;
    app.add_option("--annotations", o.annotations,
                   "CSV list: scan,x,y,z (with --coords) or scan,markups (.mrk.json per scan)");
    app.add_option("--coords", o.coords, "coordinate system of x,y,z: LPS or RAS");
    app.add_option("--out", o.out, "the model directory to create");
    // Each --landmark takes one name, and repeating the option collects several, e.g. --landmark a
    // --landmark b.
    app.add_option("--landmark", o.landmarks,
                   "the landmark's name; with a list of several landmarks, one to train "
                   "(repeatable; default: every landmark of the list)")
        ->allow_extra_args(false);
    // Comma-separated with exactly two values, e.g. --seeds 7,8; without the option the defaults
    // stay in place.
    app.add_option("--seeds", o.seeds, "the two trees' seeds (default 1000000000,1000000001)")
        ->delimiter(',')
        ->expected(2);
    app.add_option("--spacing", o.spacing, "model grid spacing in mm: x,y,z")
        ->delimiter(',')
        ->expected(3);
    app.add_flag("--fine-stage", o.fineStage,
                 "grow a second pair of trees on a finer grid (half the spacing), which locate "
                 "runs around the first stage's answer");
    app.add_option("--fine-spacing", o.fineSpacing,
                   "the second stage's grid spacing in mm: x,y,z (implies --fine-stage)")
        ->delimiter(',')
        ->expected(3);

    // evaluate, trainset and calibrate each have their own options; main runs the first verb that
    // was parsed, and the top-level training runs only when none was.
    CLI::App* evaluate =
        app.add_subcommand("evaluate", "errors of a model on an annotated list, in mm and voxels");
    EvaluateOptions e;
    evaluate->add_option("--model", e.model, "model directory")->required();
    evaluate->add_option("--annotations", e.annotations, "annotated list, as for training")
        ->required();
    evaluate->add_option("--coords", e.coords, "coordinate system of x,y,z: LPS or RAS");
    evaluate->add_flag("--no-calibration", e.noCalibration,
                       "measure without the model's correction");
    evaluate->add_option("--csv", e.csv, "also write one row per scan here");
    evaluate->add_option("--seed", e.seed, "seed of the walkers");

    CLI::App* trainset = app.add_subcommand(
        "trainset", "only the training set of the annotated scans (one crop per scan)");
    TrainOptions t;
    trainset->add_option("--annotations", t.annotations, "annotated list, as for training")
        ->required();
    trainset->add_option("--coords", t.coords, "coordinate system of x,y,z: LPS or RAS");
    trainset->add_option("--out", t.out, "the training-set file to write")->required();
    trainset->add_option("--spacing", t.spacing, "model grid spacing in mm: x,y,z")
        ->delimiter(',')
        ->expected(3);

    CLI::App* calibrate = app.add_subcommand(
        "calibrate", "measure a model's offset on annotated scans it never saw and store it");
    CalibrateOptions c;
    calibrate->add_option("--model", c.model, "model directory (its model.json is rewritten)")
        ->required();
    calibrate->add_option("--annotations", c.annotations, "annotated list, as for training")
        ->required();
    calibrate->add_option("--coords", c.coords, "coordinate system of x,y,z: LPS or RAS");

    // CLI11 raises --help and --version as parse errors as well; app.exit prints them and returns
    // 0 for them, so they exit with 0 and real parse errors exit with 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& err) {
        return app.exit(err) == 0 ? 0 : 2;
    }
    if (evaluate->parsed()) {
        // Whether stderr is a terminal is stored in the options before runEvaluate runs.
        e.terminal = isatty(fileno(stderr)) != 0;
        const EvaluationRun run = runEvaluate(e);
        // The report text is printed before any error, so results gathered before a failure still
        // reach stdout.
        std::fputs(run.text.c_str(), stdout);
        std::fflush(stdout);
        if (!run.error.empty()) std::fprintf(stderr, "train evaluate: %s\n", run.error.c_str());
        return run.status;
    }
    if (trainset->parsed()) return runTrainingSet(t);
    if (calibrate->parsed()) return runCalibrate(c);
    // These are checked here rather than marked required, so the verbs handled above run without
    // them.
    if (o.annotations.empty() || o.out.empty())
        return fail("--annotations LIST and --out MODEL_DIR are required (try --help)", 2);
    return runTrain(o);
}
