#include "locator/batch_run.h"

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "imaging/markups.h"
#include "locator/batch_output.h"
#include "locator/locate_scan.h"
#include "locator/read_ahead.h"
#include "locator/report_page.h"
#include "locator/scan_budget.h"
#include "locator/scan_marks.h"
#include "locator/scan_views.h"
#include "locator/verdict.h"
#include "locator/window_dump.h"
#include "platform/clock.h"
#include "platform/memory_limit.h"
#include "platform/threads.h"

namespace {

// The shard from --shard, else from a Slurm array task, else the whole list.
bool chooseShard(const BatchOptions& o, int32_t& index, int32_t& count, std::string& error) {
    index = 0;
    count = 1;
    if (!o.shard.empty()) {
        if (!parseShard(o.shard, index, count)) {
            error = "--shard " + o.shard + ": expected I/N with 0 <= I < N";
            return false;
        }
        return true;
    }
    const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
    const char* n = std::getenv("SLURM_ARRAY_TASK_COUNT");
    if (o.list.empty() || !id || !n) return true;
    const char* min = std::getenv("SLURM_ARRAY_TASK_MIN");
    long first = min ? std::strtol(min, nullptr, 10) : 0;
    const std::string text = std::to_string(std::strtol(id, nullptr, 10) - first) + "/" + n;
    if (!parseShard(text, index, count)) {
        error = std::string("SLURM_ARRAY_TASK_ID ") + id + " of SLURM_ARRAY_TASK_COUNT " + n +
                " (from " + std::to_string(first) +
                ") does not name a shard; submit the array as --array=0-(N-1)";
        return false;
    }
    return true;
}

// Every landmark found as one markups list, each point labelled with its landmark's name; a
// doubtful one says so in its description, one not found is left out.
std::string markupsForResults(const ScanResults& results) {
    std::vector<LabelledPoint> points;
    std::vector<std::string> descriptions;
    for (const LocateResult& r : results.entries) {
        if (r.verdict == kVerdictNotFound) continue;
        points.push_back({r.landmark.empty() ? r.scanId : r.landmark,
                          Point{r.positionLps[0], r.positionLps[1], r.positionLps[2]}});
        descriptions.push_back(r.verdict == kVerdictDoubtful ? "doubtful: " + r.verdictReason : "");
    }
    return markupsJson(points, descriptions);
}

// The PNG views writeScanViews writes for a scan's results.
std::vector<std::string> viewPaths(const OutputDir& out, const std::string& id,
                                   const ScanResults& results) {
    std::vector<std::string> paths;
    for (const LocateResult& r : results.entries) {
        const std::string name = results.listed ? id + "_" + r.landmark : id;
        for (const char* plane : {"axial", "coronal", "sagittal"})
            paths.push_back(out.viewPath(name, plane));
        if (!results.listed) break;
    }
    return paths;
}

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    error = writeFileAtomically(path, text.data(), text.size());
    return error.empty();
}

// Threads for resampling, normalisation and the filter: the CPUs a Slurm task
// was granted, else those this process may run on.
void chooseThreads() {
    const char* granted = std::getenv("SLURM_CPUS_PER_TASK");
    const long n = granted ? std::strtol(granted, nullptr, 10) : 0;
    if (n > 0 && n < 4096) platform::setDefaultWorkerCount(static_cast<int>(n));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(platform::workerCount());
}

BatchSummary stopped(BatchSummary summary, const std::string& error, int status = 1) {
    summary.error = error;
    summary.status = status;
    return summary;
}

}  // namespace

// Everything a run holds while its scans are located.
struct BatchRun::Scans {
    LocateModel model;
    std::vector<std::string> searched;  // the landmarks a stored result must hold (listed models)
    std::vector<ScanJob> jobs;
    bool batch = false;  // from a list: each scan's seed derives from its id
    uint32_t baseSeed = 1;
    OutputDir out;
    std::optional<OutputRecord> record;
    std::optional<ScanMarks> marks;
    std::optional<MemoryBudget> budget;
    std::optional<ReadAhead> readAhead;
    LocateOptions locate;
    bool thumbnails = false;
    size_t ahead = 0;         // jobs before this one have been looked at for reading ahead
    std::string markedAhead;  // the id of the scan being read ahead

    // Nothing in the directory that locate did not write is replaced.
    bool writeOwned(const std::string& path, const std::string& text, std::string& why) {
        why = record->claim(path);
        return why.empty() && writeText(path, text, why);
    }
    uint32_t seedOf(const ScanJob& job) const {
        return batch ? batchSeed(baseSeed, job.id) : baseSeed;
    }
    // A failure found without reading the scan, filed like any other.
    ScanResults failure(const ScanJob& job, const std::string& reason, FailureKind kind) const {
        ScanResults results;
        results.listed = model.listed();
        results.seed = seedOf(job);
        for (const LandmarkSearch& l : model.landmarks) {
            LocateResult r;
            r.scanId = job.id;
            r.scan = job.listed;
            r.seed = landmarkSeed(model, results.seed, l.info.name);
            r.landmark = l.info.name;
            r.modelFingerprint = model.fingerprint;
            r.error = job.listed + ": " + reason;
            r.failure = kind;
            results.entries.push_back(r);
        }
        return results;
    }
};

BatchRun::BatchRun(BatchOptions options) : o_(std::move(options)) {}
BatchRun::~BatchRun() = default;

BatchSummary BatchRun::run(BatchObserver& observer) {
    namespace fs = std::filesystem;
    BatchSummary summary;
    summary.outDir = o_.out;
    chooseThreads();
    // A model named by its model.json stands for its directory.
    std::string modelDir = o_.model;
    {
        std::error_code ec;
        if (fs::path(modelDir).filename() == "model.json" && fs::is_regular_file(modelDir, ec)) {
            const fs::path dir = fs::path(modelDir).parent_path();
            modelDir = dir.empty() ? "." : dir.string();
        }
    }
    Scans s;
    std::string error;
    LocateModel& model = s.model;
    if (!loadLocateModel(modelDir, model, error)) return stopped(summary, error);
    std::vector<std::string> allLandmarks;
    for (const LandmarkSearch& l : model.landmarks)
        allLandmarks.push_back(l.info.name);
    if (!o_.landmarks.empty() && !model.listed() &&
        std::any_of(o_.landmarks.begin(), o_.landmarks.end(),
                    [&](const std::string& n) { return n != allLandmarks[0]; }))
        return stopped(summary,
                       "--landmark: the model " + modelDir + " finds only " + allLandmarks[0], 2);
    if (!selectLandmarks(model, o_.landmarks, error)) return stopped(summary, error, 2);
    // A stored result of a listed model counts only when it holds the landmarks searched now.
    if (model.listed())
        for (const LandmarkSearch& l : model.landmarks)
            s.searched.push_back(l.info.name);

    std::vector<ScanJob>& jobs = s.jobs;
    if (!o_.list.empty()) {
        if (!readJobList(o_.list, jobs, error)) return stopped(summary, error, 2);
    } else if (!jobsFromPaths(o_.scans, jobs, error)) {
        return stopped(summary, error, 2);
    }
    int32_t shardIndex = 0, shardCount = 1;
    if (!chooseShard(o_, shardIndex, shardCount, error)) return stopped(summary, error, 2);
    if (shardCount > 1) jobs = selectShard(jobs, shardIndex, shardCount);
    if (!o_.saveWindow.empty() && jobs.size() != 1)
        return stopped(summary, "--save-window works on exactly one scan", 2);
    if (o_.viewsOnly && (o_.redoAll || !o_.redoIds.empty() || !o_.saveWindow.empty()))
        return stopped(summary,
                       "--views-only draws stored results; it cannot be combined with "
                       "--redo or --save-window",
                       2);
    if (o_.viewsOnly && !o_.png && o_.noReport)
        return stopped(summary,
                       "--views-only with --no-report and without --png has nothing to "
                       "draw",
                       2);

    // A batch derives each scan's seed from the batch seed and the scan's id,
    // so that a result does not depend on the task, node or time that ran it.
    s.batch = !o_.list.empty();
    s.baseSeed = o_.seedFromClock ? platform::clockSeed() : o_.seed;

    // Every option is checked before the output directory is created or claimed.
    platform::MemoryLimit limit;
    if (!o_.memoryLimit.empty()) {
        if (!platform::parseMemorySize(o_.memoryLimit, limit.bytes))
            return stopped(
                summary,
                "--memory-limit " + o_.memoryLimit + ": expected a size such as 2G or 500M", 2);
        limit.source = "--memory-limit";
    } else {
        limit = platform::findMemoryLimit();
    }

    s.out = OutputDir{o_.out};
    const OutputDir& out = s.out;
    if (o_.viewsOnly && readOutputClaim(out).fingerprint.empty())
        return stopped(summary, "--views-only: " + out.dir + " holds no results of a locate run",
                       2);
    if (!claimOutputDir(out, modelDir, model.fingerprint, error,
                        model.listed() ? allLandmarks : std::vector<std::string>()))
        return stopped(summary, error);
    s.record.emplace(out);

    // A shard of a Slurm array leaves the report to the merge, which sees every shard.
    const bool report = !o_.noReport && shardCount == 1;
    // Thumbnails for the report are written with the results, from the window.
    s.thumbnails = !o_.noReport;
    if (s.thumbnails) {
        std::error_code ec;
        fs::create_directories(out.thumbnailDir(), ec);
    }
    s.locate.calibrate = !o_.noCalibration;
    s.locate.keepWindow = !o_.saveWindow.empty();
    s.locate.keepViews = o_.png || s.thumbnails;

    // Each scan is held to what the process may use, checked before its voxels are read.
    const KeptOutputs kept{s.locate.keepWindow,
                           s.locate.keepViews ? static_cast<int>(model.landmarks.size()) : 0};
    s.budget.emplace(limit.bytes, limit.source, model.grid, kept, platform::workerCount());
    // Marks of scans in progress: a scan that stops the process costs its own row only.
    s.marks.emplace(out);
    {
        std::vector<std::string> ids;
        for (const ScanJob& job : jobs)
            ids.push_back(job.id);
        s.marks->survey(ids);
    }
    // The next scan is read while the detector works on this one; a suspect is read alone.
    s.readAhead.emplace(model.grid, !o_.noReadAhead, &*s.budget);

    observer.starting(jobs.size());
    summary.scans = jobs.size();
    std::string csv = csvHeader(model.listed());
    for (size_t i = 0; i < jobs.size(); ++i) {
        ScanResults results;
        const ScanFate fate = runScan(s, i, results, observer);
        const std::string& id = jobs[i].id;
        if (fate == ScanFate::Located)
            summary.located.push_back(id);
        else if (fate == ScanFate::Skipped)
            summary.skipped.push_back(id);
        else if (fate == ScanFate::Redrawn)
            summary.redrawn.push_back(id);
        else
            summary.failed.emplace_back(id, results.entries.front().error);
        csv += csvRows(results);
        observer.scanEnded(i, jobs[i], fate, results);
    }
    observer.scansEnded();

    if (!o_.csv.empty() && !writeText(o_.csv, csv, error)) return stopped(summary, error);
    if (report) {
        std::string page;
        error = s.record->claim(out.reportDir() + "/index.html");
        if (!error.empty()) return stopped(summary, error);
        error = writeBatchReport(out.dir, modelDir, page, &jobs);
        if (!error.empty()) return stopped(summary, error);
        summary.reportPage = page;
    }
    summary.status = summary.failed.empty() ? 0 : 1;
    return summary;
}

ScanFate BatchRun::redrawScan(Scans& s, size_t i, ScanResults& results) {
    const ScanJob& job = s.jobs[i];
    const OutputDir& out = s.out;
    std::string why;
    LocateOutcome outcome;
    if (readStoredResult(out, job.id, s.model.fingerprint, outcome.results, why, s.searched) != 1) {
        results = s.failure(job,
                            why.empty() ? "no result of this model stored in " + out.dir +
                                              " to draw; locate it without --views-only first"
                                        : why,
                            FailureKind::Fault);
        return ScanFate::Failed;
    }
    PreparedScan prepared = prepareScan(s.model.grid, job.path, &*s.budget);
    bool ok = redrawViews(s.model, prepared, outcome, why);
    if (ok && o_.png) {
        for (const std::string& path : viewPaths(out, job.id, outcome.results))
            if (ok && !(why = s.record->claim(path)).empty()) ok = false;
        if (ok && !writeScanViews(out, job.id, outcome, why)) ok = false;
    }
    for (size_t l = 0; ok && s.thumbnails && l < outcome.results.entries.size(); ++l) {
        const std::string path = out.thumbnailPath(job.id, outcome.results.entries[l].landmark);
        if (!(why = s.record->claim(path)).empty() || !writeViewThumbnail(path, outcome, why, l))
            ok = false;
    }
    if (!ok) {
        // The stored result stays as it is; only this run's answer says what went wrong.
        results = s.failure(job, "", FailureKind::Fault);
        for (LocateResult& r : results.entries)
            r.error = why;
        return ScanFate::Failed;
    }
    results = std::move(outcome.results);
    return ScanFate::Redrawn;
}

ScanFate BatchRun::runScan(Scans& s, size_t i, ScanResults& results, BatchObserver& observer) {
    if (o_.viewsOnly) return redrawScan(s, i, results);
    const ScanJob& job = s.jobs[i];
    const OutputDir& out = s.out;
    ScanMarks& marks = *s.marks;
    // A scan whose result is stored is skipped (unless its window is wanted, or it is redone).
    auto redone = [&](const ScanJob& j) {
        return o_.redoAll ||
               std::find(o_.redoIds.begin(), o_.redoIds.end(), j.id) != o_.redoIds.end();
    };
    auto skipped = [&](const ScanJob& j, ScanResults& stored) {
        std::string ignored;
        return !redone(j) &&
               readStoredResult(out, j.id, s.model.fingerprint, stored, ignored, s.searched) == 1 &&
               o_.saveWindow.empty();
    };
    // A scan that stopped a run before is not read again: its failure is on file.
    auto stoppedBefore = [&](const ScanJob& j, ScanResults& stored) {
        std::string text, ignored;
        return !redone(j) && readTextFile(out.failedPath(j.id), text) &&
               resultsFromJson(text, stored, ignored) && !stored.ok() &&
               stored.failure() == FailureKind::StoppedProcess;
    };
    auto needsReading = [&](const ScanJob& j) {
        ScanResults stored;
        if (skipped(j, stored) || stoppedBefore(j, stored)) return false;
        const LeftMark left = marks.left(j.id);
        return left == LeftMark::None || left == LeftMark::Suspect;
    };
    auto readNextAhead = [&](size_t after) {
        if (o_.noReadAhead || marks.left(s.jobs[after].id) == LeftMark::Suspect) return;
        for (s.ahead = std::max(s.ahead, after + 1); s.ahead < s.jobs.size(); ++s.ahead) {
            const ScanJob& next = s.jobs[s.ahead];
            if (!needsReading(next)) continue;
            if (marks.left(next.id) == LeftMark::Suspect) return;
            std::string ignored;
            if (marks.begin(next.id, ignored)) {
                if (s.readAhead->start(next.path))
                    s.markedAhead = next.id;
                else
                    marks.end(next.id);
            }
            ++s.ahead;
            return;
        }
    };

    const LeftMark left = marks.left(job.id);
    if (skipped(job, results)) {
        if (left != LeftMark::None && left != LeftMark::Running) marks.end(job.id);
        return ScanFate::Skipped;
    }
    if (stoppedBefore(job, results)) {
        if (left != LeftMark::None && left != LeftMark::Running) marks.end(job.id);
        return ScanFate::FailedBefore;
    }
    if (left == LeftMark::Stopped) {
        results = s.failure(job, kStoppedProcessReason, FailureKind::StoppedProcess);
        std::string ignored;
        s.writeOwned(out.failedPath(job.id), resultsToJson(results), ignored);
        marks.end(job.id);
        return ScanFate::Failed;
    }
    if (left == LeftMark::Running) {
        // Another run on this machine is reading it; that run files its result.
        results = s.failure(job,
                            "being located by another locate run (process " +
                                std::to_string(marks.owner(job.id).pid) + "); not located here",
                            FailureKind::ElsewhereBusy);
        return ScanFate::Failed;
    }

    LocateOutcome outcome;
    std::string markError;
    const bool marked = s.markedAhead == job.id || marks.begin(job.id, markError);
    PreparedScan prepared;
    if (marked) prepared = s.readAhead->take(job.path);
    // A scan read ahead for another one (done meanwhile by another run) is dropped.
    if (!s.markedAhead.empty() && s.markedAhead != job.id) marks.end(s.markedAhead);
    s.markedAhead.clear();
    bool ok = false;
    if (marked) {
        readNextAhead(i);
        ok = locatePrepared(s.model, job.id, prepared, s.seedOf(job), s.locate, outcome);
        results = std::move(outcome.results);
    } else {
        results = s.failure(job, markError, FailureKind::Fault);
    }
    // Results name the scan as the list did, so that they do not depend on
    // where the list was read from.
    for (LocateResult& r : results.entries) {
        r.scan = job.listed;
        for (size_t at; !job.listed.empty() && job.path != job.listed &&
                        (at = r.error.find(job.path)) != std::string::npos;)
            r.error.replace(at, job.path.size(), job.listed);
    }
    outcome.results = std::move(results);
    ScanResults& located = outcome.results;
    std::string writeError;
    if (ok && o_.png) {
        for (const std::string& path : viewPaths(out, job.id, located))
            if (ok && !(writeError = s.record->claim(path)).empty()) ok = false;
        if (ok && !writeScanViews(out, job.id, outcome, writeError)) ok = false;
    }
    // A thumbnail that cannot be written costs the report a picture, not the result.
    std::string thumbnailError;
    for (size_t l = 0; ok && s.thumbnails && l < located.entries.size(); ++l) {
        const std::string path = out.thumbnailPath(job.id, located.entries[l].landmark);
        if (!(thumbnailError = s.record->claim(path)).empty() ||
            !writeViewThumbnail(path, outcome, thumbnailError, l))
            observer.note(thumbnailError);
    }
    if (ok && !s.writeOwned(out.markupsPath(job.id), markupsForResults(located), writeError))
        ok = false;
    if (ok && !o_.saveWindow.empty() && !dumpWindow(o_.saveWindow, outcome, writeError)) ok = false;
    if (!writeError.empty()) located.fail(writeError);
    // The result file is the mark of a finished scan: written last.
    if (located.ok()) {
        if (!s.writeOwned(out.resultPath(job.id), resultsToJson(located), writeError))
            located.fail(writeError);
        else if (s.record->owns(out.failedPath(job.id)))
            std::remove(out.failedPath(job.id).c_str());
    }
    ScanFate fate = ScanFate::Located;
    if (!located.ok()) {
        std::string ignored;
        s.writeOwned(out.failedPath(job.id), resultsToJson(located), ignored);
        fate = ScanFate::Failed;
    }
    if (marked) marks.end(job.id);
    results = std::move(located);
    return fate;
}
