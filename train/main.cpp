// train: a whole model from annotated scans in one command, and its
// evaluation in millimetres.
//   train --annotations LIST [--coords LPS|RAS] --out MODEL_DIR [...]
//   train evaluate --model DIR --annotations LIST [--coords LPS|RAS] [...]
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/atomic_output.h"
#include "formats/crop_set.h"
#include "formats/model_file.h"
#include "formats/text_file.h"
#include "formats/training_geometry.h"
#include "imaging/scan_check.h"
#include "locator/locate_scan.h"
#include "locator/progress.h"
#include "locator/scan_jobs.h"
#include "model_builder/annotations.h"
#include "model_builder/calibration.h"
#include "model_builder/evaluation.h"
#include "model_builder/landmark_annotations.h"
#include "model_builder/landmark_relations.h"
#include "model_builder/model_report.h"
#include "model_builder/training_crops.h"
#include "model_builder/tree_growth.h"
#include "platform/clock.h"
#include "platform/version.h"

namespace fs = std::filesystem;

namespace {

// Set by SIGINT and SIGTERM: growth stops at its next safe point, and a later
// run continues from there.
std::atomic<bool> stopRequested{false};

void requestStop(int) {
    stopRequested = true;
}

// The model grid of the committed demo model: the in-plane spacing of a
// typical chest CT and its usual 1.25 mm slices.
constexpr double kDefaultSpacing[3] = {0.8, 0.8, 1.25};
// Seed of the walkers when calibrating: fixed, so a model is reproducible.
constexpr uint32_t kCalibrationSeed = 20261212;

struct TrainOptions {
    std::string annotations;
    std::string coords;
    std::string out;
    std::string landmark = "landmark";
    std::vector<std::string> landmarks;  // --landmark, repeatable: the landmarks to train
    std::vector<uint32_t> seeds = {1000000000u, 1000000001u};
    std::vector<double> spacing = {kDefaultSpacing[0], kDefaultSpacing[1], kDefaultSpacing[2]};
};

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "train: %s\n", message.c_str());
    return status;
}

void stage(const std::string& text) {
    std::printf("== %s\n", text.c_str());
    std::fflush(stdout);
}

std::string utcNow() {
    const time_t t = static_cast<time_t>(platform::calendarSeconds());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The inputs that make a model what it is; a stopped run resumes only with the same.
std::string inputsText(const TrainOptions& o, const std::vector<Annotation>& list) {
    nlohmann::ordered_json j;
    j["landmark"] = o.landmark;
    j["spacing_mm"] = o.spacing;
    j["seeds"] = o.seeds;
    nlohmann::ordered_json scans = nlohmann::ordered_json::array();
    for (const Annotation& a : list)
        scans.push_back({{"scan", a.scan}, {"lps_mm", {a.lps.x, a.lps.y, a.lps.z}}});
    j["scans"] = scans;
    return j.dump(2) + "\n";
}

// Whether a list of count scans can train a model; says why not when not.
bool scanCountTrainable(const std::string& listName, size_t count) {
    if (count >= static_cast<size_t>(kMinimumTrainingScans) &&
        count <= static_cast<size_t>(kMaximumTrainingScans))
        return true;
    fail(listName + ": lists " + std::to_string(count) +
         " scans; a model is trained from at least " + std::to_string(kMinimumTrainingScans) +
         " (and at most " + std::to_string(kMaximumTrainingScans) +
         "), of which about a quarter are held out for calibration");
    return false;
}

// Every scan of the list opened and its header checked before any work starts, so that a
// broken scan is refused in one line instead of stopping a run midway.
bool checkListedScans(const std::string& listPath, const std::vector<Annotation>& list) {
    for (const Annotation& a : list) {
        const std::string fault = checkScanHeader(a.scan);
        if (!fault.empty()) {
            fail(listPath + ":" + std::to_string(a.line) + ": " + fault);
            return false;
        }
    }
    return true;
}

// Reads the annotated list and the grid options shared by every verb.
bool readTrainingInputs(const TrainOptions& o, std::vector<Annotation>& list, ModelGrid& grid,
                        int& status) {
    std::string error;
    status = 2;
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system)) {
        fail("--coords " + o.coords + ": expected LPS or RAS", 2);
        return false;
    }
    if (o.spacing.size() != 3 || !(o.spacing[0] > 0 && o.spacing[1] > 0 && o.spacing[2] > 0) ||
        !std::isfinite(o.spacing[0] + o.spacing[1] + o.spacing[2])) {
        fail("--spacing takes three positive numbers (mm along x, y, z)", 2);
        return false;
    }
    status = 1;
    if (!readAnnotations(o.annotations, system, list, error)) {
        fail(error);
        return false;
    }
    if (!scanCountTrainable(o.annotations, list.size())) return false;
    if (!checkListedScans(o.annotations, list)) return false;
    for (int a = 0; a < 3; ++a)
        grid.spacing[a] = o.spacing[a];
    return true;
}

// The training set of the annotated scans, one crop per row, the rows of
// isHeldOutSlot held out; written to path (whole or not at all).
// `start` (when given) receives the canvas shift of the landmark's walkers, from where the scans
// trained on hold it.
bool buildTrainingSet(const TrainOptions& o, const std::vector<Annotation>& list,
                      const ModelGrid& grid, const std::string& path, CropSet& set,
                      std::string& error, StartOffset* start = nullptr) {
    const int32_t count = static_cast<int32_t>(list.size());
    error = allocateCropSet(set, count);
    if (!error.empty()) return false;
    Progress progress(stderr, count, isatty(fileno(stderr)) != 0, "train: scan");
    std::vector<std::array<int32_t, 2>> trainedOn;
    for (int32_t slot = 0; slot < count; ++slot) {
        CropReport report;
        const Annotation& a = list[static_cast<size_t>(slot)];
        if (!cropAnnotatedScan(a, grid, set.crop(slot), report, error)) {
            error = o.annotations + ":" + std::to_string(a.line) + ": " + error;
            return false;
        }
        if (set.heldOut[static_cast<size_t>(slot)] == 0)
            trainedOn.push_back({report.gridLandmark[0], report.gridLandmark[1]});
        progress.update(slot + 1, fs::path(a.scan).filename().string(),
                        set.heldOut[static_cast<size_t>(slot)] != 0 ? "(held out)" : "");
    }
    progress.finish();
    if (start) *start = startOffsetFor(trainedOn, grid);
    error = writeCropSetFile(path, set);
    return error.empty();
}

// The canvas shift kept beside a stopped run's training set, as "dx dy".
std::string writeStartOffset(const std::string& path, const StartOffset& start) {
    const std::string text = std::to_string(start[0]) + " " + std::to_string(start[1]) + "\n";
    return writeFileAtomically(path, text.data(), text.size());
}

bool readStartOffset(const std::string& path, StartOffset& start) {
    std::string text;
    if (!readTextFile(path, text)) return false;
    std::istringstream in(text);
    long long x = 0, y = 0;
    if (!(in >> x >> y) || std::llabs(x) > 65536 || std::llabs(y) > 65536) return false;
    start = {int32_t(x), int32_t(y)};
    return true;
}

int runTrainingSet(const TrainOptions& o) {
    std::vector<Annotation> list;
    ModelGrid grid;
    int status = 0;
    if (!readTrainingInputs(o, list, grid, status)) return status;
    std::string error;
    CropSet set;
    if (!buildTrainingSet(o, list, grid, o.out, set, error)) return fail(error);
    std::printf("wrote %s\n", o.out.c_str());
    return 0;
}

// Measures the model's offset on annotated scans it was not trained on, with
// fixed seeds and no correction, stores the calibration and the accuracy in
// its model.json, and writes its report.html (trainingSeconds < 0: not known).
bool calibrateModel(const std::string& modelDir, const std::vector<Annotation>& scans,
                    double trainingSeconds, std::string& error) {
    LocateModel model;
    if (!loadLocateModel(modelDir, model, error)) return false;
    EvaluationReport report;
    if (!evaluateModel(model, scans, kCalibrationSeed, false, isatty(fileno(stderr)) != 0, report,
                       error))
        return false;
    const CalibrationStats mm = computeCalibration(report.offsets());
    const CalibrationStats vox = computeCalibration(inVoxels(report.offsets(), model.grid));
    ModelInfo info = model.info;
    applyCalibration(info, mm, vox, report.variances());
    printCalibration(stdout, mm, vox, model.grid);
    const std::string json = toJson(info);
    error = writeFileAtomically(modelDir + "/model.json", json.data(), json.size());
    if (!error.empty()) return false;
    error = writeModelReport(model, modelDir, info, report, mm, kCalibrationSeed, trainingSeconds);
    return error.empty();
}

// calibrateModel for a model of several landmarks: each landmark's calibration and accuracy
// measured on the list's points of it, every scan read once.
bool calibrateSeveral(const std::string& modelDir, const std::string& listPath,
                      CoordinateSystem system, std::string& error) {
    LocateModel model;
    if (!loadLocateModel(modelDir, model, error)) return false;
    std::vector<std::string> names;
    for (const LandmarkSearch& l : model.landmarks)
        names.push_back(l.info.name);
    LandmarkList list;
    if (!readLandmarkList(listPath, system, names, list, error)) return false;
    std::vector<EvaluationReport> reports;
    evaluateLandmarks(model, list, kCalibrationSeed, false, isatty(fileno(stderr)) != 0, reports);
    ModelInfo info = model.info;
    for (size_t l = 0; l < names.size(); ++l) {
        if (reports[l].offsets().empty()) {
            error = listPath + ": no scan could be located for " + names[l];
            return false;
        }
        std::printf("== %s\n", names[l].c_str());
        const CalibrationStats mm = computeCalibration(reports[l].offsets());
        const CalibrationStats vox = computeCalibration(inVoxels(reports[l].offsets(), model.grid));
        ModelInfo one;
        applyCalibration(one, mm, vox, reports[l].variances());
        printCalibration(stdout, mm, vox, model.grid);
        info.landmarks[l].calibration = one.calibration;
        info.landmarks[l].accuracy = one.accuracy;
    }
    // How the landmarks lie from each other on these scans: locate doubts one that breaks it.
    info.relations = measureRelations(list);
    const std::string json = toJson(info);
    error = writeFileAtomically(modelDir + "/model.json", json.data(), json.size());
    if (!error.empty()) return false;
    const std::string page = severalLandmarksReportHtml(info, modelDir, -1.0);
    error = writeFileAtomically(modelDir + "/report.html", page.data(), page.size());
    return error.empty();
}

struct CalibrateOptions {
    std::string model;
    std::string annotations;
    std::string coords;
};

int runCalibrate(const CalibrateOptions& o) {
    std::string error;
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system))
        return fail("--coords " + o.coords + ": expected LPS or RAS", 2);
    const ModelDir dir = loadModelDir(o.model);
    if (!dir.ok()) return fail(dir.error);
    if (dir.info.formatVersion >= 2) {
        if (!calibrateSeveral(o.model, o.annotations, system, error)) return fail(error);
        std::printf("calibrated %s\n", o.model.c_str());
        return 0;
    }
    std::vector<Annotation> list;
    if (!readAnnotations(o.annotations, system, list, error)) return fail(error);
    if (!checkListedScans(o.annotations, list)) return 1;
    if (!calibrateModel(o.model, list, -1.0, error)) return fail(error);
    std::printf("calibrated %s on %zu scans\n", o.model.c_str(), list.size());
    return 0;
}

int trainModel(const TrainOptions& o, const std::vector<Annotation>& list, const ModelGrid& grid);

int runTrain(const TrainOptions& o) {
    std::vector<Annotation> list;
    ModelGrid grid;
    int status = 0;
    if (!readTrainingInputs(o, list, grid, status)) return status;
    return trainModel(o, list, grid);
}

// Trains one landmark's model from its annotated list into o.out.
int trainModel(const TrainOptions& o, const std::vector<Annotation>& list, const ModelGrid& grid) {
    std::string error;
    if (o.seeds.size() != 2) return fail("--seeds takes two seeds, one per tree", 2);
    std::error_code ec;
    const std::string out = fs::path(o.out).lexically_normal().string();
    if (fs::exists(out, ec)) return fail(out + " already exists; choose a new model directory");

    // Everything is built under OUT.partial and renamed to OUT at the very end.
    // A run that fails before its training set is complete leaves nothing.
    const std::string partial = out + ".partial";
    const std::string work = partial + "/work";
    struct RemoveUnlessKept {
        std::string path;
        bool keep = true;
        ~RemoveUnlessKept() {
            std::error_code ignored;
            if (!keep) fs::remove_all(path, ignored);
        }
    } cleanup{partial, fs::exists(partial, ec)};
    fs::create_directories(work + "/trainset", ec);
    if (ec) return fail(work + ": cannot create: " + ec.message());
    const std::string lockPath = partial + "/.lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        return fail("another train run is building " + out + " (" + lockPath + " is locked)");

    const std::string inputs = inputsText(o, list);
    std::string stored;
    if (readTextFile(work + "/inputs.json", stored)) {
        if (stored != inputs)
            return fail(partial +
                        " holds a stopped run with other scans, seeds or grid; remove it "
                        "to start over");
        std::printf("resuming the stopped run in %s\n", partial.c_str());
    } else if (!(error = writeFileAtomically(work + "/inputs.json", inputs.data(), inputs.size()))
                    .empty()) {
        return fail(error);
    }
    const bool terminal = isatty(fileno(stderr)) != 0;
    const int64_t started = platform::elapsedMilliseconds();
    auto seconds = [&] { return (platform::elapsedMilliseconds() - started) / 1000.0; };

    // 1. The training set.
    const std::string setPath = work + "/trainset/crops";
    // Written before the crops, so a set on disk always has its shift beside it.
    const std::string startPath = work + "/trainset/walker_start";
    CropSet set;
    StartOffset start{0, 0};
    if (!fs::exists(setPath, ec)) {
        stage("training set: " + std::to_string(list.size()) + " scans resampled to " +
              std::to_string(grid.spacing[0]).substr(0, 5) + " x " +
              std::to_string(grid.spacing[1]).substr(0, 5) + " x " +
              std::to_string(grid.spacing[2]).substr(0, 5) + " mm and cropped");
        // The shift is known once every scan is cropped, before the crops are written.
        if (!buildTrainingSet(o, list, grid, setPath + ".pending", set, error, &start))
            return fail(error);
        if (!(error = writeStartOffset(startPath, start)).empty()) return fail(error);
        fs::rename(setPath + ".pending", setPath, ec);
        if (ec) return fail("cannot rename " + setPath + ".pending: " + ec.message());
    } else {
        stage("training set: done before");
        if (!readStartOffset(startPath, start))
            return fail(startPath + " is missing or unreadable; remove " + partial +
                        " to start over");
        error = readCropSetFile(setPath, set);
        if (!error.empty()) return fail(error);
        if (set.count != static_cast<int32_t>(list.size()))
            return fail(setPath + " holds " + std::to_string(set.count) + " crops, not " +
                        std::to_string(list.size()) + "; remove " + partial + " to start over");
    }
    cleanup.keep = true;

    // 2. Both trees, then 3. packed into the model's tree files.
    for (int t = 0; t < 2; ++t) {
        const std::string name = t == 0 ? "h00" : "h01";
        const std::string dir = work + "/" + name;
        fs::create_directories(dir, ec);
        if (ec) return fail(dir + ": cannot create: " + ec.message());
        if (fs::exists(dir + "/.grown", ec)) {
            stage("tree " + std::to_string(t) + ": grown before");
        } else {
            stage("tree " + std::to_string(t) + ": growing with seed " +
                  std::to_string(o.seeds[t]) + " (" + std::to_string(kGrowthPasses) + " passes)");
            Progress progress(stderr, kGrowthPasses, terminal,
                              "train: tree " + std::to_string(t) + " pass");
            const GrowthRun run{dir, o.seeds[t]};
            // While a tree grows, an interrupt stops it at the next split.
            std::signal(SIGINT, requestStop);
            std::signal(SIGTERM, requestStop);
            const GrowthEnd end = growTree(
                set, run, [&](int pass) { progress.update(pass, "", ""); },
                [] { return stopRequested.load(); }, error);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            progress.finish();
            if (end == GrowthEnd::kCancelled)
                return fail("stopped; run the same command again to continue from " + partial);
            if (end == GrowthEnd::kFailed) return fail(error);
            std::ofstream(dir + "/.grown").put('\n');
        }
        if (!packTree(dir, partial + "/" + name, error)) return fail(error);
    }

    // 4. model.json, then calibration on the held-out slots with the finished trees.
    ModelInfo info;
    info.landmark = o.landmark;
    for (int a = 0; a < 3; ++a)
        info.spacing[a] = grid.spacing[a];
    for (const Annotation& a : list)
        info.training.scans.push_back(a.scan);
    info.training.seeds[0] = o.seeds[0];
    info.training.seeds[1] = o.seeds[1];
    info.training.date = utcNow();
    info.training.notes = "trained by train from " + o.annotations;
    info.startOffset = start;
    std::string json = toJson(info);
    if (!(error = writeFileAtomically(partial + "/model.json", json.data(), json.size())).empty())
        return fail(error);

    std::vector<Annotation> heldOut;
    for (size_t slot = 0; slot < list.size(); ++slot)
        if (set.heldOut[slot] != 0) heldOut.push_back(list[slot]);
    // The crops are no longer needed; calibration reads its scans itself.
    set = CropSet{};
    stage("calibration on the " + std::to_string(heldOut.size()) +
          " held-out scans the trees never saw");
    if (!calibrateModel(partial, heldOut, seconds(), error)) return fail(error);

    // 5. The finished model appears under its name in one step.
    fs::remove_all(work, ec);
    if (ec) return fail(work + ": cannot remove: " + ec.message());
    ::unlink(lockPath.c_str());
    fs::rename(partial, out, ec);
    if (ec) return fail("cannot rename " + partial + " to " + out + ": " + ec.message());
    std::printf("wrote the model %s in %.0f s\n", out.c_str(), seconds());
    return 0;
}

// A model of several landmarks from a list that names them: each landmark's model is trained in
// turn into OUT.partial/<landmark> (its own crops, trees and calibration; a stopped run resumes at
// the first landmark not finished), then model.json lists them all and OUT.partial becomes OUT.
int runTrainSeveral(const TrainOptions& o) {
    std::string error;
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system))
        return fail("--coords " + o.coords + ": expected LPS or RAS", 2);
    if (o.spacing.size() != 3 || !(o.spacing[0] > 0 && o.spacing[1] > 0 && o.spacing[2] > 0) ||
        !std::isfinite(o.spacing[0] + o.spacing[1] + o.spacing[2]))
        return fail("--spacing takes three positive numbers (mm along x, y, z)", 2);
    if (o.seeds.size() != 2) return fail("--seeds takes two seeds, one per tree", 2);
    LandmarkList list;
    if (!readLandmarkList(o.annotations, system, o.landmarks, list, error)) return fail(error);
    if (!scanCountTrainable(o.annotations, list.scans.size())) return 1;
    ModelGrid grid;
    for (int a = 0; a < 3; ++a)
        grid.spacing[a] = o.spacing[a];
    std::error_code ec;
    const std::string out = fs::path(o.out).lexically_normal().string();
    if (fs::exists(out, ec)) return fail(out + " already exists; choose a new model directory");
    const std::string partial = out + ".partial";
    fs::create_directories(partial, ec);
    if (ec) return fail(partial + ": cannot create: " + ec.message());
    const int64_t started = platform::elapsedMilliseconds();

    ModelInfo info;
    info.formatVersion = 2;
    for (size_t l = 0; l < list.landmarks.size(); ++l) {
        const std::string& name = list.landmarks[l];
        const std::string dir = partial + "/" + name;
        stage("landmark " + std::to_string(l + 1) + " of " + std::to_string(list.landmarks.size()) +
              ": " + name);
        if (fs::exists(dir, ec)) {
            stage(name + ": trained before");
        } else {
            TrainOptions one = o;
            one.landmark = name;
            one.out = dir;
            const int status = trainModel(one, list.annotationsOf(l), grid);
            if (status != 0) return status;
        }
        const ModelDir trained = loadModelDir(dir);
        if (!trained.ok()) return fail(trained.error);
        LandmarkInfo entry;
        entry.name = name;
        entry.treeDir = name;
        entry.accuracy = trained.info.accuracy;
        entry.calibration = trained.info.calibration;
        entry.startOffset = trained.info.startOffset;
        info.landmarks.push_back(entry);
        if (l == 0) info.training = trained.info.training;
    }
    for (int a = 0; a < 3; ++a)
        info.spacing[a] = grid.spacing[a];
    info.training.date = utcNow();
    const std::string json = toJson(info);
    error = writeFileAtomically(partial + "/model.json", json.data(), json.size());
    if (!error.empty()) return fail(error);
    const std::string page =
        severalLandmarksReportHtml(info, out, (platform::elapsedMilliseconds() - started) / 1000.0);
    error = writeFileAtomically(partial + "/report.html", page.data(), page.size());
    if (!error.empty()) return fail(error);
    fs::rename(partial, out, ec);
    if (ec) return fail("cannot rename " + partial + " to " + out + ": " + ec.message());
    std::printf("wrote the model %s of %zu landmarks in %.0f s\n", out.c_str(),
                list.landmarks.size(), (platform::elapsedMilliseconds() - started) / 1000.0);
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
    app.add_option("--landmark", o.landmarks,
                   "the landmark's name; with a list of several landmarks, one to train "
                   "(repeatable; default: every landmark of the list)")
        ->allow_extra_args(false);
    app.add_option("--seeds", o.seeds, "the two trees' seeds (default 1000000000,1000000001)")
        ->delimiter(',')
        ->expected(2);
    app.add_option("--spacing", o.spacing, "model grid spacing in mm: x,y,z")
        ->delimiter(',')
        ->expected(3);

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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& err) {
        return app.exit(err) == 0 ? 0 : 2;
    }
    if (evaluate->parsed()) return runEvaluate(e);
    if (trainset->parsed()) return runTrainingSet(t);
    if (calibrate->parsed()) return runCalibrate(c);
    if (o.annotations.empty() || o.out.empty())
        return fail("--annotations LIST and --out MODEL_DIR are required (try --help)", 2);
    std::string text;
    if (readTextFile(o.annotations, text) && listsSeveralLandmarks(text, o.annotations))
        return runTrainSeveral(o);
    if (o.landmarks.size() > 1)
        return fail(o.annotations + ": names no landmarks; one --landmark names its only one", 2);
    if (!o.landmarks.empty()) o.landmark = o.landmarks[0];
    return runTrain(o);
}
