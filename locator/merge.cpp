/*
 * Gathers a batch's per-scan outcomes from the output directory into one CSV and, unless turned
 * off, the batch report page, and returns counts plus the lists of failed and missing scans. Ids
 * come from the job list when one is given, which also supplies each id's listed path; otherwise
 * they come from the results found in the directory. Each id is checked in order: a usable stored
 * result is done, an unusable one is failed, a failed-result file is failed with its first entry's
 * error, a stop mark is failed with a built result, and anything else is missing. Failed scans
 * still add CSV rows and missing ones add none. The CSV is written before the report, and a
 * failing write ends the merge with status 1.
 */
#include "locator/merge.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "locator/batch_output.h"
#include "locator/locate_result.h"
#include "locator/report_page.h"
#include "locator/scan_jobs.h"
#include "locator/scan_marks.h"

namespace fs = std::filesystem;

namespace {

// Only status and error are set, so a caller of a failed merge sees scans 0, empty lists and an
// empty csvPath.
MergeSummary failedMerge(const std::string& error, int status) {
    MergeSummary summary;
    summary.status = status;
    summary.error = error;
    return summary;
}

}  // namespace

MergeSummary mergeBatch(const MergeOptions& o) {
    std::error_code ec;
    // An unusable output directory is an argument problem (status 2) and is reported before
    // anything is read.
    if (!fs::is_directory(o.outDir, ec)) return failedMerge(o.outDir + " is not a directory", 2);
    OutputDir out{o.outDir};
    std::string error, text;
    // The claim's fingerprint is checked against each stored result and copied into stop-mark
    // rows; its landmark list decides the CSV header and how many rows a stopped scan gets.
    const OutputClaim claim = readOutputClaim(out);
    const std::string& fingerprint = claim.fingerprint;

    std::vector<std::string> ids;
    std::map<std::string, std::string> listed;  // the path each id has in the list
    std::vector<ScanJob> jobs;
    if (!o.list.empty()) {
        if (!readJobList(o.list, jobs, error)) return failedMerge(error, 2);
        for (const ScanJob& job : jobs) {
            ids.push_back(job.id);
            // An id listed twice is processed twice and adds rows twice, while listed keeps the
            // last path given for it.
            listed[job.id] = job.listed;
        }
    } else {
        ids = resultIdsInDir(o.outDir);
    }

    // A scan without a result whose mark says it stopped a run is failed, with that reason.
    const std::map<std::string, LeftMark> marks = judgeMarksInDir(out);

    std::string csv = csvHeader(!claim.landmarks.empty());
    int done = 0;
    std::vector<std::string> failed, missing;
    for (const std::string& id : ids) {
        ScanResults r;
        // A return of 1 is a usable result and a negative return is one that cannot be used, with
        // error saying why; any other value falls through to the failed-file and mark checks.
        const int stored = readStoredResult(out, id, fingerprint, r, error);
        if (stored == 1) {
            ++done;
            csv += csvRows(r);
            continue;
        }
        if (stored < 0) {
            failed.push_back(id + ": " + error);
            continue;
        }
        // The failed file counts only when it reads, parses and is not ok; otherwise the id goes
        // on to the mark check.
        if (readTextFile(out.failedPath(id), text) && resultsFromJson(text, r, error) && !r.ok()) {
            failed.push_back(id + ": " + r.entries.front().error);
            csv += csvRows(r);
            continue;
        }
        auto mark = marks.find(id);
        if (mark != marks.end() && mark->second == LeftMark::Stopped) {
            LocateResult f;
            f.scanId = id;
            // Without a list the scan column shows the id itself.
            f.scan = listed.count(id) ? listed[id] : id;
            f.modelFingerprint = fingerprint;
            f.error = f.scan + ": " + kStoppedProcessReason;
            f.failure = FailureKind::StoppedProcess;
            r = ScanResults();
            r.listed = !claim.landmarks.empty();
            // One entry per claimed landmark, each a copy of f with that name; a claim of 3
            // landmarks gives the stopped scan 3 CSV rows.
            for (const std::string& name : claim.landmarks) {
                f.landmark = name;
                r.entries.push_back(f);
            }
            // With no claimed landmarks, a single entry with an empty landmark stands for the
            // whole scan.
            if (!r.listed) r.entries.push_back(f);
            failed.push_back(id + ": " + f.error);
            csv += csvRows(r);
            continue;
        }
        missing.push_back(id);
    }
    MergeSummary summary;
    summary.csvPath = o.csv.empty() ? o.outDir + "/results.csv" : o.csv;
    error = writeFileAtomically(summary.csvPath, csv.data(), csv.size());
    if (!error.empty()) return failedMerge(error, 1);
    if (!o.noReport) {
        // The job list is passed only when one was given, so that the page can name missing scans;
        // the page's path lands in summary.reportPage.
        error =
            writeBatchReport(o.outDir, "", summary.reportPage, o.list.empty() ? nullptr : &jobs);
        if (!error.empty()) return failedMerge(error, 1);
    }
    summary.scans = ids.size();
    summary.done = done;
    summary.failed = std::move(failed);
    summary.missing = std::move(missing);
    // Status is 1 whenever anything failed or is missing, even though both files were written.
    summary.status = summary.failed.empty() && summary.missing.empty() ? 0 : 1;
    return summary;
}
