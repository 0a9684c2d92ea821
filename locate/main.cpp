// locate: finds the landmark in CT scans (NIfTI, NRRD, MetaImage, DICOM
// series) with a model directory, and reports it in millimetres in each scan.
//   locate --model DIR [--out DIR] [--csv FILE] [--png] [--seed N] SCAN...
//   locate --model DIR --list FILE [--shard I/N] ...      (a batch)
//   locate merge OUTDIR [--list FILE] [--csv FILE]        (collect a batch)
//   locate report OUTDIR [--model DIR]                    (a batch's report page)
#include <unistd.h>

#include <itkMultiThreaderBase.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "imaging/markups.h"
#include "locator/batch_output.h"
#include "locator/locate_scan.h"
#include "locator/merge.h"
#include "locator/progress.h"
#include "locator/read_ahead.h"
#include "locator/report_page.h"
#include "locator/scan_budget.h"
#include "locator/scan_jobs.h"
#include "locator/scan_marks.h"
#include "locator/scan_views.h"
#include "locator/verdict.h"
#include "locator/window_dump.h"
#include "platform/clock.h"
#include "platform/memory_limit.h"
#include "platform/threads.h"
#include "platform/version.h"

namespace {

struct Options {
    std::string model;
    std::vector<std::string> scans;
    std::vector<std::string> landmarks;  // --landmark: only these
    std::string list;
    std::string out = "locate-results";
    std::string csv;
    std::string shard;
    std::string saveWindow;
    std::string memoryLimit;
    bool png = false;
    bool noCalibration = false;
    bool noReadAhead = false;
    bool noReport = false;
    bool print = false;                // --print: a line per scan and landmark on stdout
    bool json = false;                 // --json: every result as one JSON document on stdout
    bool redoAll = false;              // --redo: every scan is located again
    std::vector<std::string> redoIds;  // --redo ID: these are
    bool seedFromClock = false;
    uint32_t seed = 1;  // the default: a run repeats exactly unless asked otherwise
};

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "locate: %s\n", message.c_str());
    return status;
}

// The shard from --shard, else from a Slurm array task, else the whole list.
bool chooseShard(const Options& o, int32_t& index, int32_t& count, std::string& error) {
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

// "ok (carina found, t5_vertebra doubtful)": a finished scan's status with each verdict.
std::string okStatus(const ScanResults& results) {
    std::string status = "ok (";
    for (size_t i = 0; i < results.entries.size(); ++i) {
        const LocateResult& r = results.entries[i];
        status += (i ? ", " : "") + (results.listed ? r.landmark + " " : std::string()) +
                  (r.verdict.empty() ? std::string("located") : r.verdict);
    }
    return status + ")";
}

// One line per landmark: where it is, how well the walkers settled and the verdict.
void printResults(const ScanResults& results) {
    for (const LocateResult& r : results.entries) {
        if (!r.ok) {
            std::printf("%s %s: failed: %s\n", r.scanId.c_str(), r.landmark.c_str(),
                        r.error.c_str());
            continue;
        }
        std::printf("%s %s: %s at LPS (%.2f, %.2f, %.2f) mm, variance %.1f%s%s\n", r.scanId.c_str(),
                    r.landmark.c_str(), r.verdict.empty() ? "located" : r.verdict.c_str(),
                    r.positionLps[0], r.positionLps[1], r.positionLps[2], r.variance,
                    r.verdictReason.empty() ? "" : "; ", r.verdictReason.c_str());
    }
    std::fflush(stdout);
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

int runLocate(const Options& o) {
    chooseThreads();
    std::string error;
    LocateModel model;
    if (!loadLocateModel(o.model, model, error)) return fail(error);
    std::vector<std::string> allLandmarks;
    for (const LandmarkSearch& l : model.landmarks)
        allLandmarks.push_back(l.info.name);
    if (!o.landmarks.empty() && !model.listed() &&
        std::any_of(o.landmarks.begin(), o.landmarks.end(),
                    [&](const std::string& n) { return n != allLandmarks[0]; }))
        return fail("--landmark: the model " + o.model + " finds only " + allLandmarks[0], 2);
    if (!selectLandmarks(model, o.landmarks, error)) return fail(error, 2);
    // A stored result of a listed model counts only when it holds the landmarks searched now.
    std::vector<std::string> searched;
    if (model.listed())
        for (const LandmarkSearch& l : model.landmarks)
            searched.push_back(l.info.name);

    std::vector<ScanJob> jobs;
    if (!o.list.empty()) {
        if (!readJobList(o.list, jobs, error)) return fail(error, 2);
    } else if (!jobsFromPaths(o.scans, jobs, error)) {
        return fail(error, 2);
    }
    int32_t shardIndex = 0, shardCount = 1;
    if (!chooseShard(o, shardIndex, shardCount, error)) return fail(error, 2);
    if (shardCount > 1) jobs = selectShard(jobs, shardIndex, shardCount);
    if (!o.saveWindow.empty() && jobs.size() != 1)
        return fail("--save-window works on exactly one scan", 2);

    // A batch derives each scan's seed from the batch seed and the scan's id,
    // so that a result does not depend on the task, node or time that ran it.
    const bool batch = !o.list.empty();
    const uint32_t baseSeed = o.seedFromClock ? platform::clockSeed() : o.seed;

    // Every argument is checked before the output directory is created or claimed.
    platform::MemoryLimit limit;
    if (!o.memoryLimit.empty()) {
        if (!platform::parseMemorySize(o.memoryLimit, limit.bytes))
            return fail("--memory-limit " + o.memoryLimit + ": expected a size such as 2G or 500M",
                        2);
        limit.source = "--memory-limit";
    } else {
        limit = platform::findMemoryLimit();
    }

    OutputDir out{o.out};
    if (!claimOutputDir(out, o.model, model.fingerprint, error,
                        model.listed() ? allLandmarks : std::vector<std::string>()))
        return fail(error);
    // Nothing in the directory that locate did not write is replaced.
    OutputRecord record(out);
    auto writeOwned = [&](const std::string& path, const std::string& text, std::string& why) {
        why = record.claim(path);
        return why.empty() && writeText(path, text, why);
    };

    // A shard of a Slurm array leaves the report to the merge, which sees every shard.
    const bool report = !o.noReport && shardCount == 1;
    // Thumbnails for the report are written with the results, from the window.
    const bool thumbnails = !o.noReport;
    if (thumbnails) {
        std::error_code ec;
        std::filesystem::create_directories(out.thumbnailDir(), ec);
    }

    LocateOptions options;
    options.calibrate = !o.noCalibration;
    options.keepWindow = !o.saveWindow.empty();
    options.keepViews = o.png || thumbnails;

    // Each scan is held to what the process may use, checked before its voxels are read.
    const KeptOutputs kept{options.keepWindow,
                           options.keepViews ? static_cast<int>(model.landmarks.size()) : 0};
    MemoryBudget budget(limit.bytes, limit.source, model.grid, kept, platform::workerCount());

    Progress progress(stderr, static_cast<int32_t>(jobs.size()), isatty(fileno(stderr)) != 0,
                      "locate: scan");
    // A scan whose result is stored is skipped (unless its window is wanted, or it is redone).
    auto redone = [&](const ScanJob& job) {
        return o.redoAll ||
               std::find(o.redoIds.begin(), o.redoIds.end(), job.id) != o.redoIds.end();
    };
    auto skipped = [&](const ScanJob& job, ScanResults& stored) {
        std::string ignored;
        return !redone(job) &&
               readStoredResult(out, job.id, model.fingerprint, stored, ignored, searched) == 1 &&
               o.saveWindow.empty();
    };
    // Marks of scans in progress: a scan that stops the process costs its own row only.
    ScanMarks marks(out);
    {
        std::vector<std::string> ids;
        for (const ScanJob& job : jobs)
            ids.push_back(job.id);
        marks.survey(ids);
    }
    // A scan that stopped a run before is not read again: its failure is on file.
    auto stoppedBefore = [&](const ScanJob& job, ScanResults& stored) {
        std::string text, ignored;
        if (redone(job) || !readTextFile(out.failedPath(job.id), text) ||
            !resultsFromJson(text, stored, ignored) || stored.ok())
            return false;
        const std::string& error = stored.entries.front().error;
        return error.size() >= std::strlen(kStoppedProcessReason) &&
               error.compare(error.size() - std::strlen(kStoppedProcessReason), std::string::npos,
                             kStoppedProcessReason) == 0;
    };
    auto needsReading = [&](const ScanJob& job) {
        ScanResults stored;
        if (skipped(job, stored) || stoppedBefore(job, stored)) return false;
        const LeftMark left = marks.left(job.id);
        return left == LeftMark::None || left == LeftMark::Suspect;
    };
    // The next scan is read while the detector works on this one; a suspect is read alone.
    ReadAhead readAhead(model.grid, !o.noReadAhead, &budget);
    size_t ahead = 0;         // jobs before this one have been looked at for reading ahead
    std::string markedAhead;  // the id of the scan being read ahead
    auto readNextAhead = [&](size_t after) {
        if (o.noReadAhead || marks.left(jobs[after].id) == LeftMark::Suspect) return;
        for (ahead = std::max(ahead, after + 1); ahead < jobs.size(); ++ahead) {
            const ScanJob& next = jobs[ahead];
            if (!needsReading(next)) continue;
            if (marks.left(next.id) == LeftMark::Suspect) return;
            std::string ignored;
            if (marks.begin(next.id, ignored)) {
                if (readAhead.start(next.path))
                    markedAhead = next.id;
                else
                    marks.end(next.id);
            }
            ++ahead;
            return;
        }
    };
    // A failure found without reading the scan, filed like any other.
    auto failure = [&](const ScanJob& job, const std::string& reason) {
        ScanResults results;
        results.listed = model.listed();
        results.seed = batch ? batchSeed(baseSeed, job.id) : baseSeed;
        for (const LandmarkSearch& l : model.landmarks) {
            LocateResult r;
            r.scanId = job.id;
            r.scan = job.listed;
            r.seed = landmarkSeed(model, results.seed, l.info.name);
            r.landmark = l.info.name;
            r.modelFingerprint = model.fingerprint;
            r.error = job.listed + ": " + reason;
            results.entries.push_back(r);
        }
        return results;
    };

    std::string csv = csvHeader(model.listed());
    // --json collects every scan's result file; lines on a terminal unless stdout carries JSON.
    std::string jsonDocument;
    const bool printLines = !o.json && (o.print || isatty(fileno(stdout)) != 0);
    int failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const ScanJob& job = jobs[i];
        LocateOutcome outcome;
        ScanResults& results = outcome.results;
        std::string status;
        const LeftMark left = marks.left(job.id);
        if (skipped(job, results)) {
            if (left != LeftMark::None && left != LeftMark::Running) marks.end(job.id);
            status = "done before, skipped";
        } else if (stoppedBefore(job, results)) {
            if (left != LeftMark::None && left != LeftMark::Running) marks.end(job.id);
            ++failed;
            progress.note("locate: " + results.entries.front().error);
            status = "failed before, stopped the process";
        } else if (left == LeftMark::Stopped) {
            results = failure(job, kStoppedProcessReason);
            std::string ignored;
            writeOwned(out.failedPath(job.id), resultsToJson(results), ignored);
            marks.end(job.id);
            ++failed;
            progress.note("locate: " + results.entries.front().error);
            status = "failed";
        } else if (left == LeftMark::Running) {
            // Another run on this machine is reading it; that run files its result.
            results =
                failure(job, "being located by another locate run (process " +
                                 std::to_string(marks.owner(job.id).pid) + "); not located here");
            ++failed;
            progress.note("locate: " + results.entries.front().error);
            status = "failed";
        } else {
            const uint32_t seed = batch ? batchSeed(baseSeed, job.id) : baseSeed;
            std::string markError;
            const bool marked = markedAhead == job.id || marks.begin(job.id, markError);
            PreparedScan prepared;
            if (marked) prepared = readAhead.take(job.path);
            // A scan read ahead for another one (done meanwhile by another run) is dropped.
            if (!markedAhead.empty() && markedAhead != job.id) marks.end(markedAhead);
            markedAhead.clear();
            bool ok = false;
            if (marked) {
                readNextAhead(i);
                ok = locatePrepared(model, job.id, prepared, seed, options, outcome);
            } else {
                results = failure(job, markError);
            }
            // Results name the scan as the list did, so that they do not depend on
            // where the list was read from.
            for (LocateResult& r : results.entries) {
                r.scan = job.listed;
                for (size_t at; !job.listed.empty() && job.path != job.listed &&
                                (at = r.error.find(job.path)) != std::string::npos;)
                    r.error.replace(at, job.path.size(), job.listed);
            }
            std::string writeError;
            if (ok && o.png) {
                for (const std::string& path : viewPaths(out, job.id, results))
                    if (ok && !(writeError = record.claim(path)).empty()) ok = false;
                if (ok && !writeScanViews(out, job.id, outcome, writeError)) ok = false;
            }
            // A thumbnail that cannot be written costs the report a picture, not the result.
            std::string thumbnailError;
            for (size_t l = 0; ok && thumbnails && l < results.entries.size(); ++l) {
                const std::string path = out.thumbnailPath(job.id, results.entries[l].landmark);
                if (!(thumbnailError = record.claim(path)).empty() ||
                    !writeViewThumbnail(path, outcome, thumbnailError, l))
                    progress.note("locate: " + thumbnailError);
            }
            if (ok && !writeOwned(out.markupsPath(job.id), markupsForResults(results), writeError))
                ok = false;
            if (ok && !o.saveWindow.empty() && !dumpWindow(o.saveWindow, outcome, writeError))
                ok = false;
            if (!writeError.empty()) results.fail(writeError);
            // The result file is the mark of a finished scan: written last.
            if (results.ok()) {
                if (!writeOwned(out.resultPath(job.id), resultsToJson(results), writeError))
                    results.fail(writeError);
                else if (record.owns(out.failedPath(job.id)))
                    std::remove(out.failedPath(job.id).c_str());
            }
            if (!results.ok()) {
                ++failed;
                std::string ignored;
                writeOwned(out.failedPath(job.id), resultsToJson(results), ignored);
                progress.note("locate: " + results.entries.front().error);
                status = "failed";
            } else {
                status = okStatus(results);
            }
            if (marked) marks.end(job.id);
        }
        csv += csvRows(results);
        if (o.json)
            jsonDocument += std::string(jsonDocument.empty() ? "" : ",\n") + resultsToJson(results);
        if (printLines) printResults(results);
        progress.update(static_cast<int32_t>(i + 1), job.id, status);
    }
    progress.finish();
    if (o.json) {
        std::printf("[\n%s]\n", jsonDocument.c_str());
        std::fflush(stdout);
    }

    if (!o.csv.empty() && !writeText(o.csv, csv, error)) return fail(error);
    if (report) {
        std::string page;
        error = record.claim(out.reportDir() + "/index.html");
        if (!error.empty()) return fail(error);
        error = writeBatchReport(out.dir, o.model, page, &jobs);
        if (!error.empty()) return fail(error);
        std::fprintf(stderr, "locate: report in %s\n", page.c_str());
    }
    if (failed > 0)
        return fail(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                    " scans failed; their reasons are in " + out.dir + "/*.failed.json");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"locate: finds the landmark in CT scans and reports it in millimetres"};
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", platform::versionLine("locate"));
    Options o;
    std::string seedText;
    app.add_option("--model", o.model, "model directory (model.json and the four tree files)");
    app.add_option("scans", o.scans,
                   "scan files (.nii, .nii.gz, .nrrd, .mha) or DICOM directories");
    app.add_option("--list", o.list,
                   "a list of scans: one path per line, or a CSV with id and path columns");
    app.add_option("--landmark", o.landmarks,
                   "find only this landmark of the model (repeatable; default: all)")
        ->allow_extra_args(false);
    app.add_option("--out", o.out, "output directory (default locate-results)");
    app.add_flag("--print", o.print,
                 "print a line per scan and landmark on stdout: position, variance, verdict "
                 "(the default when stdout is a terminal)");
    app.add_flag("--json", o.json,
                 "print every scan's result, as its result file holds it, as one JSON list on "
                 "stdout");
    app.add_option("--csv", o.csv, "also write one CSV row per scan to this file");
    app.add_flag("--png", o.png,
                 "also write axial, coronal and sagittal views through the landmark");
    app.add_option("--seed", seedText,
                   "seed of the walkers, or 'clock' to seed them from the time as ferrowin does "
                   "(default: 1, so that a run repeats exactly)");
    CLI::Option* redo =
        app.add_option("--redo", o.redoIds,
                       "locate again, replacing its files, a scan whose result is stored (or "
                       "that failed before): --redo ID for one (repeatable), --redo alone for all")
            ->expected(0, 1)
            ->allow_extra_args(false);
    app.add_option("--shard", o.shard,
                   "process shard I of N of the list (default: from Slurm's array task)");
    app.add_flag("--no-read-ahead", o.noReadAhead,
                 "read each scan only when its turn comes (by default a batch reads the next "
                 "scan while the detector works on the current one)");
    app.add_option("--memory-limit", o.memoryLimit,
                   "memory a scan may take, e.g. 2G or 500M; a scan that needs more is refused "
                   "before it is read (default: the cgroup's limit, else Slurm's "
                   "SLURM_MEM_PER_NODE or SLURM_MEM_PER_CPU, else the available memory)");
    app.add_flag(
        "--no-report", o.noReport,
        "write neither the thumbnails nor the batch's report page (OUT/report/index.html)");
    app.add_flag("--no-calibration", o.noCalibration,
                 "report the detector's position without the model's stored correction");
    app.add_option(
        "--save-window", o.saveWindow,
        "write the grid window the landmark was found in as ct_001_size.bin and ct_001.bin there");

    CLI::App* merge =
        app.add_subcommand("merge", "collect a batch's results into one CSV and a summary");
    MergeOptions m;
    merge->add_option("outdir", m.outDir, "the batch's output directory")->required();
    merge->add_option(
        "--list", m.list,
        "the batch's list: report scans without a result as missing, rows in list order");
    merge->add_option("--csv", m.csv, "where to write the CSV (default OUTDIR/results.csv)");

    merge->add_flag("--no-report", m.noReport, "do not write OUTDIR/report/index.html");

    CLI::App* report = app.add_subcommand(
        "report", "write a batch's report page, OUTDIR/report/index.html, from its results");
    std::string reportDir, reportModel, reportList;
    report->add_option("outdir", reportDir, "the batch's output directory")->required();
    report->add_option("--model", reportModel,
                       "the model directory (default: the one the results name)");
    report->add_option("--list", reportList,
                       "the batch's list: count and name the scans without a result as missing");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (merge->parsed()) return runMerge(m);
    if (report->parsed()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(reportDir, ec))
            return fail(reportDir + ": is not a directory", 2);
        std::vector<ScanJob> listed;
        std::string page, error;
        if (!reportList.empty() && !readJobList(reportList, listed, error)) return fail(error, 2);
        error =
            writeBatchReport(reportDir, reportModel, page, reportList.empty() ? nullptr : &listed);
        if (!error.empty()) return fail(error);
        std::printf("%s\n", page.c_str());
        return 0;
    }

    // --redo without an id arrives as one empty id.
    o.redoIds.erase(std::remove(o.redoIds.begin(), o.redoIds.end(), ""), o.redoIds.end());
    o.redoAll = redo->count() > 0 && o.redoIds.empty();
    if (o.model.empty()) return fail("--model DIR is required (try --help)", 2);
    if (o.scans.empty() == o.list.empty())
        return fail("give either scans or --list FILE (try --help)", 2);
    // A model named by its model.json stands for its directory.
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::path(o.model).filename() == "model.json" && fs::is_regular_file(o.model, ec)) {
            const fs::path dir = fs::path(o.model).parent_path();
            o.model = dir.empty() ? "." : dir.string();
        }
    }
    if (seedText == "clock") {
        o.seedFromClock = true;
    } else if (!seedText.empty()) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(seedText.c_str(), &end, 10);
        if (seedText[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull)
            return fail(
                "--seed " + seedText + ": expected an integer from 0 to 4294967295 or clock", 2);
        o.seed = static_cast<uint32_t>(v);
    }
    return runLocate(o);
}
