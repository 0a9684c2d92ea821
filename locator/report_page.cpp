/*
 * Builds the batch report as one self-contained HTML page. batchReportJson turns a BatchReport
 * into JSON, and batchReportHtml fills the template's title and data placeholders.
 * writeBatchReport finds the model, collects the report from the output directory and writes the
 * page atomically under the report directory. Non-finite numbers become null, and each "<" in the
 * JSON is escaped so the data can sit inside a script element.
 */
#include "locator/report_page.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "locator/batch_output.h"
#include "locator/report_page_template.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// JSON has no NaN or infinity: such a variance travels as null.
ordered_json finiteOrNull(double v) {
    return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

// Kept to the minute in UTC, so the page's written line does not depend on the reader's time zone.
std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
    return buf;
}

// Only the first occurrence is replaced, and text is returned unchanged when from is absent;
// replacing @DATA@ last keeps the data's own text out of any placeholder search.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

std::string batchReportJson(const BatchReport& report) {
    ordered_json j;
    j["out_dir"] = report.outDir;
    j["model"] = report.model;
    j["written"] = utcNow();
    // What sets each landmark's flag, one sentence each.
    ordered_json limits = ordered_json::array();
    // The fallback's sentence is listed only when no landmark has a limit of its own.
    if (report.limits.byLandmark.empty()) limits.push_back(report.limits.fallback.basis);
    for (const auto& [name, limit] : report.limits.byLandmark)
        limits.push_back(limit.basis);
    j["limits"] = limits;
    ordered_json scans = ordered_json::array();
    for (const ReportScan& s : report.scans) {
        ordered_json row;
        row["id"] = s.id;
        row["scan"] = s.scan;
        row["ok"] = s.ok;
        row["flagged"] = s.flagged;
        if (!s.ok) row["reason"] = s.reason;
        // Files beside the page's directory, linked from the row.
        if (!s.resultFile.empty()) row["result"] = "../" + s.resultFile;
        if (!s.markupsFile.empty()) row["markups"] = "../" + s.markupsFile;
        row["seconds"] = finiteOrNull(s.seconds);
        ordered_json landmarks = ordered_json::array();
        for (const ReportLandmark& l : s.landmarks) {
            ordered_json e;
            e["name"] = l.name;
            e["ok"] = l.ok;
            if (!l.ok) {
                e["error"] = l.error;
            } else {
                e["lps"] = {finiteOrNull(l.positionLps[0]), finiteOrNull(l.positionLps[1]),
                            finiteOrNull(l.positionLps[2])};
                e["variance"] = finiteOrNull(l.variance);
                if (!l.verdict.empty()) {
                    e["verdict"] = l.verdict;
                    e["verdict_reason"] = l.verdictReason;
                }
            }
            e["flagged"] = l.flagged;
            if (!l.thumbnail.empty()) e["thumb"] = l.thumbnail;
            landmarks.push_back(e);
        }
        row["landmarks"] = landmarks;
        scans.push_back(row);
    }
    j["scans"] = scans;
    j["unreadable"] = report.unreadable;
    // Only a report that knows the batch's list can say what is missing.
    if (report.listKnown) {
        ordered_json missing = ordered_json::array();
        for (const MissingScan& m : report.missing)
            missing.push_back({{"id", m.id}, {"scan", m.scan}});
        j["missing"] = missing;
    }
    // "<" appears only inside strings, where \u003c means the same.
    const std::string text = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (char c : text)
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return safe;
}

// Each character is handled once, so existing entities are escaped again: "&amp;" becomes
// "&amp;amp;".
std::string escapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string batchReportHtml(const BatchReport& report) {
    std::string page =
        replaced(kBatchReportTemplate, "@TITLE@", escapeHtml("Batch report: " + report.outDir));
    return replaced(page, "@DATA@", batchReportJson(report));
}

std::string writeBatchReport(const std::string& outDir, const std::string& modelDirIn,
                             std::string& path, const std::vector<ScanJob>* list) {
    const OutputDir out{outDir};
    std::string modelDir = modelDirIn;
    std::string text;
    // Parsing with exceptions off turns a malformed file into a discarded value, which leaves
    // modelDir empty.
    if (modelDir.empty() && readTextFile(outDir + "/locate-model.json", text)) {
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_object() && j.contains("model") && j["model"].is_string())
            modelDir = j["model"].get<std::string>();
    }
    // A model that cannot be read (moved, or another machine's path) leaves
    // the fixed limit, which the page states.
    ModelInfo info;
    bool haveModel = false;
    // haveModel is set only when model.json both reads and parses; otherwise collectBatchReport
    // gets null and the fixed limit applies.
    if (!modelDir.empty() && readTextFile(modelDir + "/model.json", text)) {
        ModelInfoResult parsed = parseModelJson(text);
        haveModel = parsed.ok();
        if (haveModel) info = parsed.info;
    }
    const BatchReport report =
        collectBatchReport(outDir, modelDir, haveModel ? &info : nullptr, list);
    std::error_code ec;
    // A directory that cannot be created is not reported here; it is left to show up as the
    // write's error.
    fs::create_directories(out.reportDir(), ec);
    // path is set before the write, so the caller has it even when the write fails.
    path = out.reportDir() + "/index.html";
    const std::string html = batchReportHtml(report);
    return writeFileAtomically(path, html.data(), html.size());
}
