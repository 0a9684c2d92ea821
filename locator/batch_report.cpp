/*
 * Turns an output directory's result files into report rows, each landmark flagged against a
 * variance limit taken from the model's held-out scans or a fixed default. collectBatchReport
 * works out the limits once and goes through the sorted result ids, reading the finished result or
 * else the failure file. Each file is parsed by reportScanFromJson, which calls readLandmark for
 * each landmark. It then adds the markups and thumbnail names that exist on disk, inserts rows for
 * scans whose mark says they stopped a run, and, given the batch list, names the listed scans that
 * left nothing.
 */
#include "locator/batch_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "formats/text_file.h"
#include "locator/batch_output.h"
#include "locator/scan_marks.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Formats with `digits` decimals, e.g. fixed(85.34, 1) gives "85.3" and fixed(100, 0) gives "100".
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A missing key and a non-string value both give "", so callers treat them alike as absent.
std::string textOf(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name comes from "landmark", then "name", then fallbackName. A failed landmark still returns
// true: it is a readable row, only flagged.
bool readLandmark(const json& j, const std::string& fallbackName, const VarianceLimits& limits,
                  ReportLandmark& l, std::string& error) {
    l.name = textOf(j, "landmark");
    if (l.name.empty()) l.name = textOf(j, "name");
    if (l.name.empty()) l.name = fallbackName;
    const std::string status = textOf(j, "status");
    if (status == "failed") {
        l.ok = false;
        l.error = textOf(j, "error");
        if (l.error.empty()) l.error = textOf(j, "reason");
        l.flagged = true;
        return true;
    }
    auto p = j.find("position_lps_mm");
    auto v = j.find("variance");
    // A variance that was not finite is stored as null.
    if (p == j.end() || !p->is_array() || p->size() != 3 || v == j.end() ||
        !(v->is_number() || v->is_null())) {
        error = "no position_lps_mm and variance";
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(*p)[a].is_number()) {
            error = "position_lps_mm must hold three numbers";
            return false;
        }
        l.positionLps[a] = (*p)[a].get<double>();
    }
    l.variance = v->is_null() ? std::nan("") : v->get<double>();
    // A result that carries its verdict is flagged unless found; one from before verdicts by
    // its variance (NaN never compares above the limit, yet is no settled walker).
    const std::string verdict = textOf(j, "verdict");
    l.verdict = verdict;
    l.verdictReason = textOf(j, "verdict_reason");
    // With no verdict, variance 150 against a limit of 100 gives !(150 <= 100), so it is flagged;
    // NaN makes the comparison false and is flagged too. With a verdict, anything but "found"
    // (e.g. "doubtful") is flagged.
    l.flagged = verdict.empty() ? !(l.variance <= limits.of(l.name).value) : verdict != "found";
    return true;
}

}  // namespace

// When two entries share a name, the last one wins. An empty or unknown name falls to the first
// landmark; the model-level calibration is used only when the model lists no landmarks.
VarianceLimit varianceLimitOf(const ModelInfo* model, const std::string& landmark) {
    const CalibrationInfo* calibration = nullptr;
    std::string name = landmark;
    if (model) {
        const LandmarkInfo* entry = nullptr;
        for (const LandmarkInfo& l : model->landmarks)
            if (l.name == landmark) entry = &l;
        if (!entry && !model->landmarks.empty()) entry = &model->landmarks.front();
        if (entry && entry->calibration) calibration = &*entry->calibration;
        if (entry) name = entry->name;
        if (!entry && model->calibration) calibration = &*model->calibration;
    }
    const std::string whose = name.empty() ? "A result" : "A result for " + name;
    VarianceLimit limit;
    if (calibration && calibration->heldOutVariance && !calibration->heldOutVariance->empty()) {
        const std::vector<double>& v = *calibration->heldOutVariance;
        // E.g. held-out variances {40, 85.34, 62} give 85.3 in the basis, "the highest among the
        // model's 3 held-out scans".
        limit.value = *std::max_element(v.begin(), v.end());
        limit.fromModel = true;
        limit.basis = whose + " is flagged above a variance of " + fixed(limit.value, 1) +
                      ", the highest among the model's " + std::to_string(v.size()) +
                      " held-out scans.";
        return limit;
    }
    limit.value = kDefaultVarianceLimit;
    limit.basis = whose + " is flagged above the fixed variance " + fixed(limit.value, 0) +
                  ": the model stores no variances of held-out scans (trained before they "
                  "were kept).";
    return limit;
}

VarianceLimits varianceLimitsOf(const ModelInfo* model) {
    VarianceLimits limits;
    // Names the model does not list are judged by this, the first landmark's limit (or the default
    // when model is null).
    limits.fallback = varianceLimitOf(model);
    if (model)
        for (const LandmarkInfo& l : model->landmarks)
            limits.byLandmark[l.name] = varianceLimitOf(model, l.name);
    return limits;
}

bool reportScanFromJson(const std::string& text, const VarianceLimits& limits, ReportScan& scan,
                        std::string& error) {
    // Parsing without exceptions: bad text yields a discarded value instead of throwing.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    // Resets the row so that fields the file lacks hold nothing from a previous use.
    scan = ReportScan();
    scan.id = textOf(j, "scan_id");
    scan.scan = textOf(j, "scan");
    const std::string status = textOf(j, "status");
    if (scan.id.empty() || (status != "ok" && status != "failed")) {
        error = "no scan_id, or a status other than ok and failed";
        return false;
    }
    // seconds stays 0 when times_s.total is absent or not a number.
    auto times = j.find("times_s");
    if (times != j.end() && times->is_object()) {
        auto total = times->find("total");
        if (total != times->end() && total->is_number()) scan.seconds = total->get<double>();
    }
    if (status == "failed") {
        scan.reason = textOf(j, "error");
        if (scan.reason.empty()) scan.reason = textOf(j, "reason");
        if (scan.reason.empty()) scan.reason = "failed (no reason given)";
        scan.flagged = true;
        return true;
    }
    scan.ok = true;
    auto many = j.find("landmarks");
    if (many != j.end()) {
        if (!many->is_array()) {
            error = "\"landmarks\" is not an array";
            return false;
        }
        for (const json& entry : *many) {
            ReportLandmark l;
            if (!entry.is_object() ||
                !readLandmark(entry, "landmark " + std::to_string(scan.landmarks.size() + 1),
                              limits, l, error))
                return false;
            scan.landmarks.push_back(l);
        }
    } else {
        ReportLandmark l;
        // A result with no "landmarks" key holds its single landmark at the top level.
        if (!readLandmark(j, "landmark", limits, l, error)) return false;
        scan.landmarks.push_back(l);
    }
    // A landmark failed inside an ok scan also flags the scan.
    for (const ReportLandmark& l : scan.landmarks)
        scan.flagged = scan.flagged || l.flagged;
    return true;
}

BatchReport collectBatchReport(const std::string& outDir, const std::string& modelDir,
                               const ModelInfo* model, const std::vector<ScanJob>* list) {
    BatchReport report;
    report.outDir = outDir;
    report.model = modelDir;
    report.limits = varianceLimitsOf(model);
    const OutputDir out{outDir};
    // The later binary_search and lower_bound compare with naturalLess, so they rely on this order
    // and on rows being appended in it.
    const std::vector<std::string> ids = resultIdsInDir(outDir);  // sorted
    for (const std::string& id : ids) {
        // A finished result wins over a failure left by an earlier run.
        std::string text, error;
        const std::string path =
            readTextFile(out.resultPath(id), text) ? out.resultPath(id) : out.failedPath(id);
        // An id with neither file readable is dropped silently, not listed as unreadable.
        if (path == out.failedPath(id) && !readTextFile(path, text)) continue;
        ReportScan scan;
        if (!reportScanFromJson(text, report.limits, scan, error)) {
            report.unreadable.push_back(path + ": " + error);
            continue;
        }
        std::error_code ec;
        // Names whichever file was read, so a failed scan's row points at its failure file.
        scan.resultFile = fs::path(path).filename().string();
        if (fs::is_regular_file(out.markupsPath(id), ec))
            scan.markupsFile = fs::path(out.markupsPath(id)).filename().string();
        for (ReportLandmark& l : scan.landmarks) {
            const std::string name = out.thumbnailName(scan.id, l.name);
            // A filesystem error is taken as no thumbnail.
            if (fs::is_regular_file(out.thumbnailDir() + "/" + name, ec)) l.thumbnail = name;
        }
        report.scans.push_back(std::move(scan));
    }
    // A scan that stopped a run has no result file, only its mark.
    const std::map<std::string, LeftMark> marks = judgeMarksInDir(out);
    for (const auto& [id, verdict] : marks) {
        if (verdict != LeftMark::Stopped) continue;
        ReportScan scan;
        scan.id = id;
        scan.scan = id;
        scan.reason = kStoppedProcessReason;
        scan.flagged = true;
        // Inserting at the natural-order position keeps scans sorted; an id that already has a row
        // gets no second one.
        const auto at = std::lower_bound(
            report.scans.begin(), report.scans.end(), id,
            [](const ReportScan& s, const std::string& key) { return naturalLess(s.id, key); });
        if (at == report.scans.end() || at->id != id) report.scans.insert(at, scan);
    }
    if (list) {
        report.listKnown = true;
        for (const ScanJob& job : *list) {
            // An id counts as left even when its file was unreadable, so such a scan is not
            // reported missing.
            const bool left = std::binary_search(ids.begin(), ids.end(), job.id, naturalLess);
            const auto mark = marks.find(job.id);
            if (!left && (mark == marks.end() || mark->second != LeftMark::Stopped))
                report.missing.push_back({job.id, job.listed});
        }
    }
    return report;
}
