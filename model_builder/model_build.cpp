/*
 * Trains a locate model from an annotation list. planTraining parses and checks a request into a
 * TrainPlan. runTraining then hands the plan to ModelBuild for one landmark, or to
 * buildSeveralLandmarks, which runs one ModelBuild per landmark into subdirectories and writes a
 * combined model.json. A ModelBuild works under OUT.partial in a fixed order: crop the training
 * set, grow and pack two trees (and optionally a fine stage), write model.json, calibrate on the
 * held-out scans, then rename to OUT. Each finished stage leaves a file that a stopped run skips
 * when resumed, as long as inputs.json still matches. calibrateSeveral recalibrates a model of
 * several landmarks from a separate list.
 */
#include "model_builder/model_build.h"

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "formats/training_geometry.h"
#include "imaging/scan_check.h"
#include "imaging/scan_reader.h"
#include "locator/grid_windows.h"
#include "locator/locate_scan.h"
#include "locator/scan_jobs.h"
#include "model_builder/evaluation.h"
#include "model_builder/landmark_relations.h"
#include "model_builder/model_report.h"
#include "model_builder/training_crops.h"
#include "model_builder/tree_growth.h"
#include "model_builder/verdict_learning.h"
#include "platform/clock.h"
#include "platform/version.h"
#include "trainer/tree_lock.h"

namespace fs = std::filesystem;

namespace {

// The model as this build writes it: naming the release and revision that wrote it.
ModelInfo stamped(ModelInfo info) {
    info.writtenBy = WrittenBy{platform::version(), platform::buildRevision()};
    return info;
}

// Set by SIGINT and SIGTERM: growth stops at its next safe point, and a later
// run continues from there.
std::atomic<bool> stopRequested{false};

// The handler only stores to the atomic flag. The growth loop polls the flag through stopped() and
// does the actual stopping.
void requestStop(int) {
    stopRequested = true;
}

// SIGINT and SIGTERM stop growth while it lasts; the handlers the process had before (an
// embedding's own, or the default) come back afterwards, flags and all.
class StopOnSignals {
  public:
    // An inactive instance installs nothing, and its stopped() stays false. An active one first
    // clears the flag, so a stop left from earlier does not end this growth at once.
    explicit StopOnSignals(bool active) : active_(active) {
        if (!active_) return;
        stopRequested = false;
        struct sigaction stop {};
        stop.sa_handler = requestStop;
        sigemptyset(&stop.sa_mask);
        // The actions in place before are saved here, and the destructor puts them back.
        sigaction(SIGINT, &stop, &previousInt_);
        sigaction(SIGTERM, &stop, &previousTerm_);
    }
    ~StopOnSignals() {
        if (!active_) return;
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    // The flag is shared by every instance, but only an active instance reports it.
    bool stopped() const { return active_ && stopRequested.load(); }

  private:
    bool active_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// Formats the platform's calendar seconds as UTC in the form YYYY-MM-DDTHH:MM:SSZ. gmtime_r fills
// a local tm rather than shared static storage.
std::string utcNow() {
    const time_t t = static_cast<time_t>(platform::calendarSeconds());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The inputs that make a model what it is; a stopped run resumes only with the same.
std::string inputsText(const ModelBuildOptions& o, const ModelGrid& grid,
                       const std::vector<Annotation>& list) {
    // ordered_json keeps keys in insertion order, so equal inputs dump to byte-equal text. The
    // comparison with the stored inputs.json in run() relies on this.
    nlohmann::ordered_json j;
    j["landmark"] = o.landmark;
    j["spacing_mm"] = std::vector<double>{grid.spacing[0], grid.spacing[1], grid.spacing[2]};
    j["seeds"] = o.seeds;
    if (o.fine) {  // only then, so that a stopped run of an older train resumes
        j["fine_spacing_mm"] = o.fine->spacing;
        j["fine_canvas"] = o.fine->canvas;
    }
    nlohmann::ordered_json scans = nlohmann::ordered_json::array();
    for (const Annotation& a : list)
        scans.push_back({{"scan", a.scan}, {"lps_mm", {a.lps.x, a.lps.y, a.lps.z}}});
    j["scans"] = scans;
    return j.dump(2) + "\n";
}

// The canvas shift kept beside a stopped run's training set, as "dx dy".
std::string writeStartOffset(const std::string& path, const StartOffset& start) {
    const std::string text = std::to_string(start[0]) + " " + std::to_string(start[1]) + "\n";
    return writeFileAtomically(path, text.data(), text.size());
}

// Refuses a missing file, text without two integers, or a shift beyond ±65536 on either axis
// before narrowing to int32_t. For example, the text "12 -3" gives {12, -3}.
bool readStartOffset(const std::string& path, StartOffset& start) {
    std::string text;
    if (!readTextFile(path, text)) return false;
    std::istringstream in(text);
    long long x = 0, y = 0;
    if (!(in >> x >> y) || std::llabs(x) > 65536 || std::llabs(y) > 65536) return false;
    start = {int32_t(x), int32_t(y)};
    return true;
}

// Status 1 is the default; usage faults pass 2.
ModelBuildResult failed(const std::string& error, int status = 1) {
    ModelBuildResult r;
    r.status = status;
    r.error = error;
    return r;
}

// The checks both builds make before anything is written: two seeds, and a model directory
// that does not exist yet. "" when they pass (out then holds the normalised path).
ModelBuildResult checkTarget(const ModelBuildOptions& o, std::string& out) {
    // A wrong seed count is a usage fault (status 2) and is refused before any path is touched.
    if (o.seeds.size() != 2) return failed("--seeds takes two seeds, one per tree", 2);
    std::error_code ec;
    // Normalised, for example "a/../m" becomes "m". OUT.partial is then named from this form.
    out = fs::path(o.out).lexically_normal().string();
    // An error while checking leaves exists false, so that case counts as absent.
    if (fs::exists(out, ec)) return failed(out + " already exists; choose a new model directory");
    return ModelBuildResult();
}

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    // writeFileAtomically returns "" on success, so an empty error means the file was written.
    error = writeFileAtomically(path, text.data(), text.size());
    return error.empty();
}

}  // namespace

std::string spacingFault(const std::vector<double>& s) {
    // A NaN already fails every > test, but an infinity passes them. The finite test on the sum
    // catches that case, and also a sum that overflows.
    if (s.size() == 3 && s[0] > 0 && s[1] > 0 && s[2] > 0 && std::isfinite(s[0] + s[1] + s[2]))
        return "";
    return "--spacing takes three positive numbers (mm along x, y, z)";
}

TrainPlan planTraining(const TrainRequest& r) {
    TrainPlan plan;
    // Each refusal records its status and message on the plan and returns a copy. fileFault marks
    // faults with the list or scan files themselves.
    auto refuse = [&plan](const std::string& error, int status, bool fileFault = false) {
        plan.status = status;
        plan.error = error;
        plan.fileFault = fileFault;
        return plan;
    };
    // Stays Unstated when --coords is empty, and is handed to the parsers that way.
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!r.coords.empty() && !parseCoordinateSystem(r.coords, system))
        return refuse("--coords " + r.coords + ": expected LPS or RAS", 2);
    if (const std::string fault = spacingFault(r.spacing); !fault.empty()) return refuse(fault, 2);
    for (int a = 0; a < 3; ++a)
        plan.grid.spacing[a] = r.spacing[static_cast<size_t>(a)];
    if (r.seeds.size() != 2) return refuse("--seeds takes two seeds, one per tree", 2);
    plan.options.annotations = r.annotations;
    plan.options.out = r.out;
    plan.options.seeds = r.seeds;
    // The fine stage starts from defaults derived from the coarse grid. --fine-spacing only
    // overrides its spacing; the canvas keeps the default.
    if (r.fineStage) {
        if (!r.fineSpacing.empty() && !spacingFault(r.fineSpacing).empty())
            return refuse("--fine-spacing takes three positive numbers (mm along x, y, z)", 2);
        plan.options.fine = defaultFineStage(plan.grid);
        for (int a = 0; a < 3 && !r.fineSpacing.empty(); ++a)
            plan.options.fine->spacing[a] = r.fineSpacing[static_cast<size_t>(a)];
    }

    std::string text, error;
    if (!readTextFile(r.annotations, text))
        return refuse(r.annotations + ": cannot open the list", 1, true);
    // A header with a landmark column, or a markups file with several points, switches to the
    // several-landmark path. That path returns here without the single path's scan-header check.
    if (listsSeveralLandmarks(text, r.annotations)) {
        plan.several = true;
        if (!parseLandmarkList(text, r.annotations, system, r.landmarks, plan.landmarkList, error))
            return refuse(error, 1);
        if (!(error = scanCountFault(r.annotations, plan.landmarkList.scans.size())).empty())
            return refuse(error, 1);
        return plan;
    }
    // A single-landmark list carries no landmark names, so at most one --landmark may name its
    // only landmark.
    if (r.landmarks.size() > 1)
        return refuse(r.annotations + ": names no landmarks; one --landmark names its only one", 2);
    if (!r.landmarks.empty()) plan.options.landmark = r.landmarks[0];
    if (!parseAnnotations(text, r.annotations, system, plan.list, error)) return refuse(error, 1);
    if (!(error = scanCountFault(r.annotations, plan.list.size())).empty()) return refuse(error, 1);
    if (!(error = listedScanFault(r.annotations, plan.list)).empty()) return refuse(error, 1, true);
    return plan;
}

ModelBuildResult runTraining(const TrainPlan& plan, ModelBuildObserver& observer) {
    // A refused plan comes back with the same status and message it was refused with.
    if (plan.status != 0) return failed(plan.error, plan.status);
    if (plan.several)
        return buildSeveralLandmarks(plan.options, plan.landmarkList, plan.grid, observer);
    return ModelBuild(plan.options, plan.list, plan.grid).run(observer);
}

std::string scanCountFault(const std::string& listName, size_t count) {
    // The range is inclusive at both ends.
    if (count >= static_cast<size_t>(kMinimumTrainingScans) &&
        count <= static_cast<size_t>(kMaximumTrainingScans))
        return "";
    return listName + ": lists " + std::to_string(count) +
           " scans; a model is trained from at least " + std::to_string(kMinimumTrainingScans) +
           " (and at most " + std::to_string(kMaximumTrainingScans) +
           "), of which about a quarter are held out for calibration";
}

std::string listedScanFault(const std::string& listPath, const std::vector<Annotation>& list) {
    for (const Annotation& a : list) {
        const std::string fault = checkScanHeader(a.scan);
        if (!fault.empty()) return listPath + ":" + std::to_string(a.line) + ": " + fault;
    }
    return "";
}

bool buildTrainingSet(const std::string& annotations, const std::vector<Annotation>& list,
                      const ModelGrid& grid, const std::string& path, CropSet& set,
                      std::string& error, ModelBuildObserver& observer, StartOffset* start,
                      const std::function<bool()>& cancelled, const FineStage* fine) {
    const int32_t count = static_cast<int32_t>(list.size());
    // Every slot is allocated up front, and slots are filled in list order.
    error = allocateCropSet(set, count);
    if (!error.empty()) return false;
    observer.stepsStarting("train: scan", count);
    std::vector<std::array<int32_t, 2>> trainedOn;
    for (int32_t slot = 0; slot < count; ++slot) {
        // Cancellation is checked before each scan. The set is only written after the loop, so a
        // stop here leaves no crop file, and the next run crops from the start.
        if (cancelled && cancelled()) {
            error =
                "stopped while the training set was made; run the same command again to "
                "start it over";
            return false;
        }
        CropReport report;
        const Annotation& a = list[static_cast<size_t>(slot)];
        // The fine stage crops with cropFineStage and does not fill report. Its landmark positions
        // are not used, because start is only computed without a fine stage.
        if (fine ? !cropFineStage(a, *fine, set.crop(slot), error)
                 : !cropAnnotatedScan(a, grid, set.crop(slot), report, error)) {
            error = annotations + ":" + std::to_string(a.line) + ": " + error;
            return false;
        }
        // Only scans the trees train on feed the start shift, so held-out scans do not influence
        // it.
        if (set.heldOut[static_cast<size_t>(slot)] == 0)
            trainedOn.push_back({report.gridLandmark[0], report.gridLandmark[1]});
        observer.stepDone(slot + 1, fs::path(a.scan).filename().string(),
                          set.heldOut[static_cast<size_t>(slot)] != 0 ? "(held out)" : "");
    }
    observer.stepsEnded();
    if (start && !fine) *start = startOffsetFor(trainedOn, grid);
    // The path given is the caller's .pending name; the caller renames it once everything beside
    // it is written.
    error = writeCropSetFile(path, set);
    return error.empty();
}

namespace {

// The negatives of each landmark of the model (negatives[l] for model.landmarks[l]): every scan
// read again, cut into slabs without the landmarks at landmarkZ[s] (LPS z, mm), and each slab
// located as calibration locates its scan, with the scan's seed.
std::vector<std::vector<VerdictFeatures>> locateNegatives(
    LocateModel& model, const std::vector<std::string>& scans,
    const std::vector<std::vector<double>>& landmarkZ, ModelBuildObserver& observer) {
    // There is one list of negatives per model landmark. Calibration is off here, because these
    // locations only supply features.
    std::vector<std::vector<VerdictFeatures>> negatives(model.landmarks.size());
    LocateOptions options;
    options.calibrate = false;
    observer.stepsStarting("train: slabs of scan", static_cast<int32_t>(scans.size()));
    for (size_t s = 0; s < scans.size(); ++s) {
        const std::string id = scanIdFromPath(scans[s]);
        const ScanResult read = readScan(scans[s]);
        int located = 0;
        // An unreadable scan adds no negatives and is reported as 0 slabs located.
        if (read.ok())
            for (Slab& slab : slabsWithout(read.scan, landmarkZ[s], model.grid)) {
                PreparedScan prepared =
                    prepareLoadedScan(model.grid, slab.scan, scans[s] + " (" + slab.name + ")");
                // The slab's own scan is emptied once prepared; only prepared is used from here
                // on.
                slab.scan = Scan();
                LocateOutcome outcome;
                // Each scan's seed comes from kCalibrationSeed and its id, the same seed
                // calibration locates it with. A slab that fails to locate is skipped.
                if (!locatePrepared(model, id, prepared, batchSeed(kCalibrationSeed, id), options,
                                    outcome))
                    continue;
                ++located;
                // Every located slab adds one variance and tree-distance pair to each landmark's
                // negatives, taking the outcome's entries in model landmark order.
                for (size_t l = 0; l < negatives.size(); ++l) {
                    const LocateResult& r = outcome.results.entries[l];
                    negatives[l].push_back({r.variance, r.treeDistanceMm});
                }
            }
        observer.stepDone(static_cast<int32_t>(s + 1), id,
                          std::to_string(located) + " slabs located");
    }
    observer.stepsEnded();
    return negatives;
}

// Only scans that evaluated ok give positives.
std::vector<VerdictFeatures> positivesOf(const EvaluationReport& report) {
    std::vector<VerdictFeatures> out;
    for (const ScanEvaluation& s : report.scans)
        if (s.ok) out.push_back({s.variance, s.treeDistanceMm});
    return out;
}

}  // namespace

// Evaluates the model on the held-out scans and derives calibration statistics in mm and in
// voxels. It then learns a verdict rule that tells located held-out scans (positives) from slabs
// cut without the landmark (negatives), and rewrites model.json and the report.
bool calibrateModel(const std::string& modelDir, const std::vector<Annotation>& scans,
                    double trainingSeconds, ModelBuildObserver& observer, std::string& error) {
    LocateModel model;
    if (!loadLocateModel(modelDir, model, error)) return false;
    EvaluationReport report;
    if (!evaluateModel(model, scans, kCalibrationSeed, false, observer.terminal(), report, error,
                       observer.progressLines()))
        return false;
    const CalibrationStats mm = computeCalibration(report.offsets());
    const CalibrationStats vox = computeCalibration(inVoxels(report.offsets(), model.grid));
    ModelInfo info = model.info;
    applyCalibration(info, mm, vox, report.variances());
    observer.calibrated("", mm, vox, model.grid);
    std::vector<std::string> paths;
    std::vector<std::vector<double>> zs;
    for (const Annotation& a : scans) {
        paths.push_back(a.scan);
        // One z per scan, that of the only landmark, so slabsWithout leaves out the slab holding
        // it.
        zs.push_back({a.lps.z});
    }
    const VerdictRule rule =
        learnVerdictRule(positivesOf(report), locateNegatives(model, paths, zs, observer)[0]);
    info.calibration->verdictRule = rule;
    // The calibration is copied into the first landmark entry as well. at() throws
    // std::out_of_range when the model lists no landmark.
    info.landmarks.at(0).calibration = info.calibration;
    observer.verdictLearned("", rule);
    if (!writeText(modelDir + "/model.json", toJson(stamped(info)), error)) return false;
    error = writeModelReport(model, modelDir, info, report, mm, kCalibrationSeed, trainingSeconds);
    return error.empty();
}

bool calibrateSeveral(const std::string& modelDir, const std::string& listPath,
                      CoordinateSystem system, ModelBuildObserver& observer, std::string& error) {
    LocateModel model;
    if (!loadLocateModel(modelDir, model, error)) return false;
    std::vector<std::string> names;
    for (const LandmarkSearch& l : model.landmarks)
        names.push_back(l.info.name);
    LandmarkList list;
    // names is passed as the wanted list, so the list must carry every landmark the model has.
    if (!readLandmarkList(listPath, system, names, list, error)) return false;
    std::vector<EvaluationReport> reports;
    evaluateLandmarks(model, list, kCalibrationSeed, false, observer.terminal(), reports,
                      observer.progressLines());
    std::vector<std::vector<double>> zs;
    for (const std::vector<Point>& points : list.lps) {
        zs.emplace_back();
        for (const Point& p : points)
            zs.back().push_back(p.z);
    }
    const std::vector<std::vector<VerdictFeatures>> negatives =
        locateNegatives(model, list.scans, zs, observer);
    ModelInfo info = model.info;
    for (size_t l = 0; l < names.size(); ++l) {
        // Refuses before anything is written when no scan located this landmark, so model.json
        // stays as it was.
        if (reports[l].offsets().empty()) {
            error = listPath + ": no scan could be located for " + names[l];
            return false;
        }
        const CalibrationStats mm = computeCalibration(reports[l].offsets());
        const CalibrationStats vox = computeCalibration(inVoxels(reports[l].offsets(), model.grid));
        // A fresh ModelInfo is used as scratch, so applyCalibration's results can be copied into
        // landmark l alone.
        ModelInfo one;
        applyCalibration(one, mm, vox, reports[l].variances());
        observer.calibrated(names[l], mm, vox, model.grid);
        const VerdictRule rule = learnVerdictRule(positivesOf(reports[l]), negatives[l]);
        one.calibration->verdictRule = rule;
        observer.verdictLearned(names[l], rule);
        info.landmarks[l].calibration = one.calibration;
        info.landmarks[l].accuracy = one.accuracy;
    }
    // How the landmarks lie from each other on these scans: locate doubts one that breaks it.
    info.relations = measureRelations(list);
    if (!writeText(modelDir + "/model.json", toJson(stamped(info)), error)) return false;
    // -1.0 is passed as the training time, since this run trains nothing.
    return writeText(modelDir + "/report.html", severalLandmarksReportHtml(info, modelDir, -1.0),
                     error);
}

ModelBuild::ModelBuild(ModelBuildOptions options, std::vector<Annotation> list, ModelGrid grid)
    : o_(std::move(options)), list_(std::move(list)), grid_(grid) {}

ModelBuildResult ModelBuild::run(ModelBuildObserver& observer) {
    const ModelBuildOptions& o = o_;
    const std::vector<Annotation>& list = list_;
    const ModelGrid& grid = grid_;
    std::string error, out;
    // Refuses when OUT already exists; a stopped run lives only under OUT.partial.
    if (ModelBuildResult bad = checkTarget(o, out); bad.status != 0) return bad;
    std::error_code ec;

    // Everything is built under OUT.partial and renamed to OUT at the very end.
    // A run that fails before its training set is complete leaves nothing.
    const std::string partial = out + ".partial";
    const std::string work = partial + "/work";
    // keep starts true when OUT.partial was already there (a stopped run's), so a failure only
    // removes a directory this run created. From the complete training set onward keep is true,
    // and failures leave the directory to resume from.
    struct RemoveUnlessKept {
        std::string path;
        bool keep = true;
        ~RemoveUnlessKept() {
            std::error_code ignored;
            if (!keep) fs::remove_all(path, ignored);
        }
    } cleanup{partial, fs::exists(partial, ec)};
    fs::create_directories(work + "/trainset", ec);
    if (ec) return failed(work + ": cannot create: " + ec.message());
    // Declared after cleanup: the lock goes (its file removed) before a failed start's directory.
    TreeLock lock;
    bool busy = false;
    // busy is set when another process holds OUT.partial/.lock; any other failure comes back as
    // lockError.
    const std::string lockError = lock.acquire(partial, &busy, ".lock");
    if (busy)
        return failed("another train run is building " + out + " (" + partial +
                      "/.lock is locked)");
    if (!lockError.empty()) return failed(lockError);

    const std::string inputs = inputsText(o, grid, list);
    std::string stored;
    // A resumed run must see byte-equal inputs. Otherwise the stored crops and trees would belong
    // to other scans, seeds or grid.
    if (readTextFile(work + "/inputs.json", stored)) {
        if (stored != inputs)
            return failed(partial +
                          " holds a stopped run with other scans, seeds or grid; remove it "
                          "to start over");
        observer.resuming(partial);
    } else if (!writeText(work + "/inputs.json", inputs, error)) {
        return failed(error);
    }
    const int64_t started = platform::elapsedMilliseconds();
    auto seconds = [&] { return (platform::elapsedMilliseconds() - started) / 1000.0; };

    // 1. The training set.
    const std::string setPath = work + "/trainset/crops";
    // Written before the crops, so a set on disk always has its shift beside it.
    const std::string startPath = work + "/trainset/walker_start";
    CropSet set;
    StartOffset start{0, 0};
    // The crops are written as .pending and renamed only after walker_start is written. An
    // existing crops file therefore implies its shift file exists.
    if (!fs::exists(setPath, ec)) {
        observer.stage("training set: " + std::to_string(list.size()) + " scans resampled to " +
                       std::to_string(grid.spacing[0]).substr(0, 5) + " x " +
                       std::to_string(grid.spacing[1]).substr(0, 5) + " x " +
                       std::to_string(grid.spacing[2]).substr(0, 5) + " mm and cropped");
        // The shift is known once every scan is cropped, before the crops are written.
        if (!buildTrainingSet(o.annotations, list, grid, setPath + ".pending", set, error, observer,
                              &start, o.cancelled))
            return failed(error);
        if (!(error = writeStartOffset(startPath, start)).empty()) return failed(error);
        fs::rename(setPath + ".pending", setPath, ec);
        if (ec) return failed("cannot rename " + setPath + ".pending: " + ec.message());
    } else {
        observer.stage("training set: done before");
        if (!readStartOffset(startPath, start))
            return failed(startPath + " is missing or unreadable; remove " + partial +
                          " to start over");
        error = readCropSetFile(setPath, set);
        if (!error.empty()) return failed(error);
        // A crop set of another size cannot belong to this list's slots, so the run refuses to
        // resume.
        if (set.count != static_cast<int32_t>(list.size()))
            return failed(setPath + " holds " + std::to_string(set.count) + " crops, not " +
                          std::to_string(list.size()) + "; remove " + partial + " to start over");
    }
    // From here on, every failure leaves OUT.partial in place for the same command to continue.
    cleanup.keep = true;

    // 2. Both trees, then 3. packed into the model's tree files (prefix names a stage's work
    // directories and stage text; into the directory the packed files go to).
    auto growBoth = [&](const CropSet& crops, const std::string& prefix, const std::string& label,
                        const std::string& into) -> ModelBuildResult {
        // Tree 0 grows in h00 with seeds[0], and tree 1 in h01 with seeds[1].
        for (int t = 0; t < 2; ++t) {
            const std::string name = t == 0 ? "h00" : "h01";
            const std::string dir = work + "/" + prefix + name;
            const std::string tree = label + "tree " + std::to_string(t);
            fs::create_directories(dir, ec);
            if (ec) return failed(dir + ": cannot create: " + ec.message());
            // .grown is written only after growth ends complete, so a tree stopped halfway is
            // grown again from its own directory.
            if (fs::exists(dir + "/.grown", ec)) {
                observer.stage(tree + ": grown before");
            } else {
                observer.stage(tree + ": growing with seed " + std::to_string(o.seeds[t]) + " (" +
                               std::to_string(kGrowthPasses) + " passes)");
                observer.stepsStarting("train: " + tree + " pass", kGrowthPasses);
                const GrowthRun run{dir, o.seeds[t]};
                GrowthEnd end;
                {
                    // While a tree grows, an interrupt stops it at the next split.
                    const StopOnSignals signals(o.handleSignals);
                    end = growTree(
                        crops, run, [&](int pass) { observer.stepDone(pass, "", ""); },
                        [&] { return signals.stopped() || (o.cancelled && o.cancelled()); }, error);
                }
                observer.stepsEnded();
                // A stop keeps OUT.partial and its .grown markers, so the next run skips finished
                // trees.
                if (end == GrowthEnd::kCancelled)
                    return failed("stopped; run the same command again to continue from " +
                                  partial);
                if (end == GrowthEnd::kFailed) return failed(error);
                // The tree is whole: a resumed run packs it without growing it again.
                if (!writeText(dir + "/.grown", "\n", error)) return failed(error);
            }
            // Packing runs on every run, including for a tree grown before, so the packed files
            // are rebuilt from the grown directory.
            if (!packTree(dir, into + "/" + name, error)) return failed(error);
        }
        return ModelBuildResult();
    };
    if (ModelBuildResult grown = growBoth(set, "", "", partial); grown.status != 0) return grown;
    // The held-out flags are copied before the set is cleared; calibration picks its scans by
    // them.
    const std::vector<char> heldOutSlots = set.heldOut;

    // 2b. The fine stage: its own training set, both trees and their files in a subdirectory.
    if (o.fine) {
        // The first stage's crops are no longer needed.
        set = CropSet{};
        const FineStage& fine = *o.fine;
        const std::string finePath = work + "/trainset/fine_crops";
        CropSet fineSet;
        if (!fs::exists(finePath, ec)) {
            char text[160];
            // snprintf truncates the text to 159 characters.
            std::snprintf(text, sizeof text,
                          "fine stage: training set: %zu scans resampled to %.4g x %.4g x %.4g mm "
                          "around the landmark and cropped",
                          list.size(), fine.spacing[0], fine.spacing[1], fine.spacing[2]);
            observer.stage(text);
            // A null start leaves the start shift to the coarse stage alone.
            if (!buildTrainingSet(o.annotations, list, grid, finePath + ".pending", fineSet, error,
                                  observer, nullptr, o.cancelled, &fine))
                return failed(error);
            fs::rename(finePath + ".pending", finePath, ec);
            if (ec) return failed("cannot rename " + finePath + ".pending: " + ec.message());
        } else {
            observer.stage("fine stage: training set: done before");
            error = readCropSetFile(finePath, fineSet);
            if (!error.empty()) return failed(error);
            if (fineSet.count != static_cast<int32_t>(list.size()))
                return failed(finePath + " holds " + std::to_string(fineSet.count) +
                              " crops, not " + std::to_string(list.size()) + "; remove " + partial +
                              " to start over");
        }
        // The fine trees are packed into their own subdirectory of OUT.partial, named by
        // fine.treeDir.
        const std::string into = partial + "/" + fine.treeDir;
        fs::create_directories(into, ec);
        if (ec) return failed(into + ": cannot create: " + ec.message());
        if (ModelBuildResult grown = growBoth(fineSet, "fine_", "fine stage: ", into);
            grown.status != 0)
            return grown;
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
    // The start shift here is the one computed or read back above.
    info.startOffset = start;
    info.fineStage = o.fine;
    // model.json is written before calibration, because calibrateModel loads the model from
    // OUT.partial and then rewrites this file.
    if (!writeText(partial + "/model.json", toJson(stamped(info)), error)) return failed(error);

    std::vector<Annotation> heldOut;
    // Held-out scans are taken in list order, as marked in the crop set.
    for (size_t slot = 0; slot < list.size(); ++slot)
        if (heldOutSlots[slot] != 0) heldOut.push_back(list[slot]);
    // The crops are no longer needed; calibration reads its scans itself.
    set = CropSet{};
    observer.stage("calibration on the " + std::to_string(heldOut.size()) +
                   " held-out scans the trees never saw");
    if (!calibrateModel(partial, heldOut, seconds(), observer, error)) return failed(error);

    // 5. The finished model appears under its name in one step.
    fs::remove_all(work, ec);
    if (ec) return failed(work + ": cannot remove: " + ec.message());
    // The lock is released before the rename, so its file goes with OUT.partial's locking rather
    // than moving into OUT.
    lock.release();
    fs::rename(partial, out, ec);
    if (ec) return failed("cannot rename " + partial + " to " + out + ": " + ec.message());
    ModelBuildResult result;
    result.outDir = out;
    result.seconds = seconds();
    return result;
}

ModelBuildResult buildSeveralLandmarks(const ModelBuildOptions& o, const LandmarkList& list,
                                       const ModelGrid& grid, ModelBuildObserver& observer) {
    std::string error, out;
    // There is no lock or inputs check at this level; each landmark's ModelBuild takes its own
    // under OUT.partial/<name>.partial.
    if (ModelBuildResult bad = checkTarget(o, out); bad.status != 0) return bad;
    std::error_code ec;
    const std::string partial = out + ".partial";
    fs::create_directories(partial, ec);
    if (ec) return failed(partial + ": cannot create: " + ec.message());
    const int64_t started = platform::elapsedMilliseconds();

    ModelInfo info;
    // Format version 2 is set for the model of several landmarks.
    info.formatVersion = 2;
    for (size_t l = 0; l < list.landmarks.size(); ++l) {
        const std::string& name = list.landmarks[l];
        // Each landmark becomes a complete single-landmark model in OUT.partial/<name>. Its
        // directory name is also its treeDir.
        const std::string dir = partial + "/" + name;
        observer.stage("landmark " + std::to_string(l + 1) + " of " +
                       std::to_string(list.landmarks.size()) + ": " + name);
        // ModelBuild only creates its directory by the final rename, so an existing directory is a
        // landmark finished in an earlier run.
        if (fs::exists(dir, ec)) {
            observer.stage(name + ": trained before");
        } else {
            ModelBuildOptions one = o;
            one.landmark = name;
            one.out = dir;
            const ModelBuildResult built =
                ModelBuild(one, list.annotationsOf(l), grid).run(observer);
            if (built.status != 0) return built;
        }
        // Each landmark's accuracy, calibration, start shift and fine stage are read back from its
        // own model.json.
        const ModelDir trained = loadModelDir(dir);
        if (!trained.ok()) return failed(trained.error);
        LandmarkInfo entry;
        entry.name = name;
        entry.treeDir = name;
        entry.accuracy = trained.info.accuracy;
        entry.calibration = trained.info.calibration;
        entry.startOffset = trained.info.startOffset;
        entry.fineStage = trained.info.fineStage;
        info.landmarks.push_back(entry);
        // The training record (scans, seeds and notes) is taken from the first landmark; its date
        // is replaced below.
        if (l == 0) info.training = trained.info.training;
    }
    for (int a = 0; a < 3; ++a)
        info.spacing[a] = grid.spacing[a];
    info.training.date = utcNow();
    if (!writeText(partial + "/model.json", toJson(stamped(info)), error)) return failed(error);
    const std::string page =
        severalLandmarksReportHtml(info, out, (platform::elapsedMilliseconds() - started) / 1000.0);
    if (!writeText(partial + "/report.html", page, error)) return failed(error);
    // The combined model appears under OUT in one rename, only after every landmark and both files
    // are written.
    fs::rename(partial, out, ec);
    if (ec) return failed("cannot rename " + partial + " to " + out + ": " + ec.message());
    ModelBuildResult result;
    result.outDir = out;
    result.seconds = (platform::elapsedMilliseconds() - started) / 1000.0;
    return result;
}
