#include "locator/merge.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "formats/atomic_output.h"
#include "locator/batch_output.h"
#include "locator/list_text.h"
#include "locator/locate_result.h"
#include "locator/report_page.h"
#include "locator/scan_jobs.h"
#include "locator/scan_marks.h"

namespace fs = std::filesystem;

int runMerge(const MergeOptions& o) {
    std::error_code ec;
    if (!fs::is_directory(o.outDir, ec)) {
        std::fprintf(stderr, "locate merge: %s is not a directory\n", o.outDir.c_str());
        return 2;
    }
    OutputDir out{o.outDir};
    std::string fingerprint, error, text;
    if (readTextFile(o.outDir + "/locate-model.json", text)) {
        const size_t at = text.find("\"fingerprint\"");
        if (at != std::string::npos) {
            const size_t q1 = text.find('"', text.find(':', at) + 1);
            const size_t q2 = text.find('"', q1 + 1);
            if (q1 != std::string::npos && q2 != std::string::npos)
                fingerprint = text.substr(q1 + 1, q2 - q1 - 1);
        }
    }

    std::vector<std::string> ids;
    std::map<std::string, std::string> listed;  // the path each id has in the list
    if (!o.list.empty()) {
        std::vector<ScanJob> jobs;
        if (!readJobList(o.list, jobs, error)) {
            std::fprintf(stderr, "locate merge: %s\n", error.c_str());
            return 2;
        }
        for (const ScanJob& job : jobs) {
            ids.push_back(job.id);
            listed[job.id] = job.listed;
        }
    } else {
        ids = resultIdsInDir(o.outDir);
    }

    // A scan without a result whose mark says it stopped a run is failed, with that reason.
    const std::map<std::string, LeftMark> marks = judgeMarksInDir(out);

    std::string csv = csvHeader();
    int done = 0;
    std::vector<std::string> failed, missing;
    for (const std::string& id : ids) {
        LocateResult r;
        const int stored = readStoredResult(out, id, fingerprint, r, error);
        if (stored == 1) {
            ++done;
            csv += csvRow(r);
            continue;
        }
        if (stored < 0) {
            failed.push_back(id + ": " + error);
            continue;
        }
        if (readTextFile(out.failedPath(id), text) && resultFromJson(text, r, error) && !r.ok) {
            failed.push_back(id + ": " + r.error);
            csv += csvRow(r);
            continue;
        }
        auto mark = marks.find(id);
        if (mark != marks.end() && mark->second == LeftMark::Stopped) {
            r = LocateResult();
            r.scanId = id;
            r.scan = listed.count(id) ? listed[id] : id;
            r.modelFingerprint = fingerprint;
            r.error = r.scan + ": " + kStoppedProcessReason;
            failed.push_back(id + ": " + r.error);
            csv += csvRow(r);
            continue;
        }
        missing.push_back(id);
    }
    const std::string csvPath = o.csv.empty() ? o.outDir + "/results.csv" : o.csv;
    error = writeFileAtomically(csvPath, csv.data(), csv.size());
    if (!error.empty()) {
        std::fprintf(stderr, "locate merge: %s\n", error.c_str());
        return 1;
    }
    if (!o.noReport) {
        std::string page;
        error = writeBatchReport(o.outDir, "", page);
        if (!error.empty()) {
            std::fprintf(stderr, "locate merge: %s\n", error.c_str());
            return 1;
        }
        std::printf("report in %s\n", page.c_str());
    }
    std::printf("%zu scans: %d done, %zu failed, %zu missing; CSV in %s\n", ids.size(), done,
                failed.size(), missing.size(), csvPath.c_str());
    for (const std::string& f : failed)
        std::printf("failed: %s\n", f.c_str());
    for (const std::string& m : missing)
        std::printf("missing: %s\n", m.c_str());
    std::fflush(stdout);
    return failed.empty() && missing.empty() ? 0 : 1;
}
