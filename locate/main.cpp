// locate: finds the landmark in CT scans (NIfTI, NRRD, MetaImage, DICOM
// series) with a model directory, and reports it in millimetres in each scan.
//   locate --model DIR [--out DIR] [--csv FILE] [--png] [--seed N] SCAN...
//   locate --model DIR --list FILE [--shard I/N] ...      (a batch)
//   locate merge OUTDIR [--list FILE] [--csv FILE]        (collect a batch)
//   locate report OUTDIR [--model DIR]                    (a batch's report page)
// The batch itself is locator's BatchRun; this program parses, runs it and prints.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "locator/batch_run.h"
#include "locator/merge.h"
#include "locator/progress.h"
#include "locator/report_page.h"
#include "locator/scan_jobs.h"
#include "platform/version.h"

namespace {

// Prints the message on stderr after "locate: " and returns the status, so a caller can write
// `return fail(...)`. The default status 1 is for run failures; usage errors pass 2.
int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "locate: %s\n", message.c_str());
    return status;
}

// "ok (carina found, t5_vertebra doubtful)": a finished scan's status with each verdict.
std::string okStatus(const ScanResults& results) {
    // Builds the status from the entries' verdicts, with an empty verdict read as "located".
    // Landmark names are prefixed only when results.listed is set. For example, two listed entries
    // a and b, with verdicts "" and "doubtful", give "ok (a located, b doubtful)". One unlisted
    // entry gives "ok (located)".
    std::string status = "ok (";
    for (size_t i = 0; i < results.entries.size(); ++i) {
        const LocateResult& r = results.entries[i];
        // The ", " separator goes before every entry but the first, so the list has no leading or
        // trailing comma.
        status += (i ? ", " : "") + (results.listed ? r.landmark + " " : std::string()) +
                  (r.verdict.empty() ? std::string("located") : r.verdict);
    }
    return status + ")";
}

// One line per landmark: where it is, how well the walkers settled and the verdict.
void printResults(const ScanResults& results) {
    for (const LocateResult& r : results.entries) {
        // A failed entry has no position worth printing: only its error is shown, and the loop
        // moves on to the next landmark.
        if (!r.ok) {
            std::printf("%s %s: failed: %s\n", r.scanId.c_str(), r.landmark.c_str(),
                        r.error.c_str());
            continue;
        }
        // The verdict's reason is appended after "; " only when it is not empty, so a plain
        // verdict ends the line cleanly.
        std::printf("%s %s: %s at LPS (%.2f, %.2f, %.2f) mm, variance %.1f%s%s\n", r.scanId.c_str(),
                    r.landmark.c_str(), r.verdict.empty() ? "located" : r.verdict.c_str(),
                    r.positionLps[0], r.positionLps[1], r.positionLps[2], r.variance,
                    r.verdictReason.empty() ? "" : "; ", r.verdictReason.c_str());
    }
    // Flushed after each scan, so a redirected stdout, which is fully buffered, shows each scan's
    // lines as that scan ends rather than at exit.
    std::fflush(stdout);
}

// The run as people see it: a progress bar (or plain lines) and failures' reasons on stderr,
// with --print a line per landmark and with --json every result as one JSON list on stdout.
class Printer : public BatchObserver {
  public:
    // Lines are turned off whenever JSON is on, so that with --json stdout holds nothing but the
    // one JSON list.
    Printer(bool json, bool print) : json_(json), lines_(!json && print) {}
    void starting(size_t scans) override {
        // progress_ is only created here, and note, scanEnded and scansEnded all dereference it.
        // starting must therefore be called before any of them. The third argument tells Progress
        // whether stderr is a terminal.
        progress_.emplace(stderr, static_cast<int32_t>(scans), isatty(fileno(stderr)) != 0,
                          "locate: scan");
    }
    void note(const std::string& line) override { progress_->note("locate: " + line); }
    void scanEnded(size_t index, const ScanJob& job, ScanFate fate,
                   const ScanResults& results) override {
        // A text for each fate other than a plain finish. nullptr marks a finished scan, whose
        // status okStatus builds from its verdicts instead.
        const char* status = fate == ScanFate::Skipped        ? "done before, skipped"
                             : fate == ScanFate::Redrawn      ? "views redrawn"
                             : fate == ScanFate::FailedBefore ? "failed before, stopped the process"
                             : fate == ScanFate::Failed       ? "failed"
                                                              : nullptr;
        // For both failure fates, the first entry's error goes out as a note before the progress
        // line is updated.
        if (fate == ScanFate::FailedBefore || fate == ScanFate::Failed)
            note(results.entries.front().error);
        // Each scan's JSON object is joined to the earlier ones by ",\n", with no trailing comma.
        // scansEnded adds the brackets, so a run of zero scans prints "[\n]".
        if (json_)
            document_ += std::string(document_.empty() ? "" : ",\n") + resultsToJson(results);
        if (lines_) printResults(results);
        // index counts from zero, so index + 1 is the number of scans handled so far. For example,
        // the first scan reports 1.
        progress_->update(static_cast<int32_t>(index + 1), job.id,
                          status ? status : okStatus(results));
    }
    void scansEnded() override {
        progress_->finish();
        // The JSON is printed only once every scan has ended, and only after the progress display
        // is finished.
        if (!json_) return;
        std::printf("[\n%s]\n", document_.c_str());
        std::fflush(stdout);
    }

  private:
    bool json_, lines_;
    std::string document_;
    std::optional<Progress> progress_;
};

int runLocate(const BatchOptions& options, bool json, bool print) {
    // Lines are printed when --print is given or when stdout is a terminal. Even then, --json
    // still turns them off inside Printer.
    Printer printer(json, print || isatty(fileno(stdout)) != 0);
    const BatchSummary summary = BatchRun(options).run(printer);
    // A summary error means the batch as a whole could not run, and the status it carries is the
    // exit status. Per-scan failures are handled below.
    if (!summary.error.empty()) return fail(summary.error, summary.status);
    if (!summary.reportPage.empty())
        std::fprintf(stderr, "locate: report in %s\n", summary.reportPage.c_str());
    // In a views-only run, the failures are views that could not be drawn, and the message says so
    // instead of pointing at result files.
    if (!summary.failed.empty() && options.viewsOnly)
        return fail("the views of " + std::to_string(summary.failed.size()) + " of " +
                    std::to_string(summary.scans) + " scans were not drawn (reasons above)");
    // Any failed scan makes the exit status 1, even when the other scans finished. The reasons are
    // left in the per-scan .failed.json files.
    if (!summary.failed.empty())
        return fail(std::to_string(summary.failed.size()) + " of " + std::to_string(summary.scans) +
                    " scans failed; their reasons are in " + summary.outDir + "/*.failed.json");
    return 0;
}

// locate merge's summary on stdout, or why it could not be made on stderr.
int printMerge(const MergeSummary& s) {
    // When the merge could not be made, only the reason is printed, and the merge's own status is
    // returned.
    if (!s.error.empty()) {
        std::fprintf(stderr, "locate merge: %s\n", s.error.c_str());
        return s.status;
    }
    if (!s.reportPage.empty()) std::printf("report in %s\n", s.reportPage.c_str());
    // The counts line comes first, then one line for each failed id and one for each missing id.
    // The exit status is the merge's.
    std::printf("%zu scans: %d done, %zu failed, %zu missing; CSV in %s\n", s.scans, s.done,
                s.failed.size(), s.missing.size(), s.csvPath.c_str());
    for (const std::string& f : s.failed)
        std::printf("failed: %s\n", f.c_str());
    for (const std::string& m : s.missing)
        std::printf("missing: %s\n", m.c_str());
    std::fflush(stdout);
    return s.status;
}

}  // namespace

// Parses the command line, then runs whichever of three paths applies: the merge subcommand, the
// report subcommand, or otherwise a locate run over scans or a list. Usage errors exit with 2.
int main(int argc, char** argv) {
    CLI::App app{"locate: finds the landmark in CT scans and reports it in millimetres"};
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", platform::versionLine("locate"));
    BatchOptions o;
    bool print = false, json = false;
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
    app.add_flag("--print", print,
                 "print a line per scan and landmark on stdout: position, variance, verdict "
                 "(the default when stdout is a terminal)");
    app.add_flag("--json", json,
                 "print every scan's result, as its result file holds it, as one JSON list on "
                 "stdout");
    app.add_option("--csv", o.csv, "also write one CSV row per scan to this file");
    app.add_flag("--png", o.png,
                 "also write axial, coronal and sagittal views through the landmark");
    app.add_option("--seed", seedText,
                   "seed of the walkers, or 'clock' to seed them from the time as ferrowin does "
                   "(default: 1, so that a run repeats exactly)");
    // The option is kept so that, after parsing, its count shows whether --redo was given at all,
    // even with no id.
    CLI::Option* redo =
        app.add_option("--redo", o.redoIds,
                       "locate again, replacing its files, a scan whose result is stored (or "
                       "that failed before): --redo ID for one (repeatable), --redo alone for all")
            ->expected(0, 1)
            ->allow_extra_args(false);
    app.add_flag("--views-only", o.viewsOnly,
                 "search nothing: draw the views (with --png) and the report's thumbnails of "
                 "the results stored in the output directory again, and rewrite the report");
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
        // Subcommand options fill m and the report variables; the top-level options fill o, print,
        // json and seedText.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's exit prints the help, the version or the error and returns its code. Help and
        // version stay 0, and every other parse error becomes 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (merge->parsed()) return printMerge(mergeBatch(m));
    if (report->parsed()) {
        std::error_code ec;
        // The error_code form reports a missing path or a non-directory as false instead of
        // throwing. Either case is a usage error.
        if (!std::filesystem::is_directory(reportDir, ec))
            return fail(reportDir + ": is not a directory", 2);
        std::vector<ScanJob> listed;
        std::string page, error;
        // The list is read only when one is given. writeBatchReport then gets a null pointer for
        // "no list", not an empty list.
        if (!reportList.empty() && !readJobList(reportList, listed, error)) return fail(error, 2);
        error =
            writeBatchReport(reportDir, reportModel, page, reportList.empty() ? nullptr : &listed);
        if (!error.empty()) return fail(error);
        std::printf("%s\n", page.c_str());
        return 0;
    }

    // --redo without an id arrives as one empty id.
    o.redoIds.erase(std::remove(o.redoIds.begin(), o.redoIds.end(), ""), o.redoIds.end());
    // For example, "--redo" alone leaves ids {""}, which the erase empties, so redoAll is set.
    // "--redo a --redo" leaves {"a"}, so only scan a is redone.
    o.redoAll = redo->count() > 0 && o.redoIds.empty();
    if (o.model.empty()) return fail("--model DIR is required (try --help)", 2);
    // Exactly one source of scans is accepted: giving both scans and --list is refused, and so is
    // giving neither.
    if (o.scans.empty() == o.list.empty())
        return fail("give either scans or --list FILE (try --help)", 2);
    if (seedText == "clock") {
        o.seedFromClock = true;
    } else if (!seedText.empty()) {
        char* end = nullptr;
        // Parsed in base 10. end is left at the first character strtoull did not consume.
        const unsigned long long v = std::strtoull(seedText.c_str(), &end, 10);
        // A leading '-' is refused, since strtoull would accept it and wrap the value. Trailing
        // characters are refused, so "12x" fails. Values above 32 bits are refused, so 4294967296
        // fails.
        if (seedText[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull)
            return fail(
                "--seed " + seedText + ": expected an integer from 0 to 4294967295 or clock", 2);
        // When no --seed is given, o.seed keeps the default held by BatchOptions.
        o.seed = static_cast<uint32_t>(v);
    }
    return runLocate(o, json, print);
}
