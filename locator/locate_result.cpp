/*
 * Turns one scan's results into their JSON file and back, and into CSV rows. A single-landmark
 * result is one flat object. A listed one writes the scan's fields once, with each landmark's
 * fields under "landmarks"; writeEntry and readEntry handle those fields in both forms. A failed
 * scan's file keeps its error, fingerprint and landmark names. On reading, its FailureKind is
 * recovered from the end of the message. CSV rows hold no times, and failed and ok rows have the
 * same number of cells.
 */
#include "locator/locate_result.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/version.h"

using nlohmann::ordered_json;

// failureKindOfMessage compares the end of a stored error with this text. This is the only way a
// file marks a stopped process.
const char* const kStoppedProcessReason = "stopped the process while being read; not retried";

namespace {

// Positions, indices and spacings are all written as three-number arrays.
ordered_json vec(const Vec3& v) {
    return ordered_json::array({v[0], v[1], v[2]});
}

// error names the key. v may already hold earlier elements when a later one is not a number.
bool readVec(const ordered_json& j, const char* key, Vec3& v, std::string& error) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != 3) {
        error = std::string("\"") + key + "\" must be an array of three numbers";
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(*it)[a].is_number()) {
            error = std::string("\"") + key + "\" must be an array of three numbers";
            return false;
        }
        v[a] = (*it)[a].get<double>();
    }
    return true;
}

// digits decimals, rounded: 1.23456 with 3 digits gives "1.235".
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A CSV cell, quoted when it holds a comma, a quote or a line end.
std::string cell(const std::string& s) {
    // A quote is doubled, so a"b becomes "a""b". Line ends become spaces, so a row stays on one
    // line.
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return q + "\"";
}

// The fields of one landmark's result, as a single result and a listed entry hold them.
bool readEntry(const ordered_json& j, LocateResult& r, std::string& error) {
    // at() throws on a missing key or wrong type. Both callers catch that and report a malformed
    // result.
    r.landmark = j.at("landmark").get<std::string>();
    if (!readVec(j, "position_lps_mm", r.positionLps, error) ||
        !readVec(j, "raw_position_lps_mm", r.rawPositionLps, error) ||
        !readVec(j, "voxel_index", r.voxelIndex, error))
        return false;
    // With no coarse key there is no fine-stage answer; clearing first lets only the file decide.
    r.coarsePositionLps.reset();
    if (j.contains("coarse_position_lps_mm")) {
        Vec3 coarse{};
        if (!readVec(j, "coarse_position_lps_mm", coarse, error)) return false;
        r.coarsePositionLps = coarse;
    }
    r.calibrationApplied = j.at("calibration_applied").get<bool>();
    const auto& rounded = j.at("voxel_index_rounded");
    for (int a = 0; a < 3; ++a)
        r.voxelIndexRounded[a] = rounded.at(a).get<int64_t>();
    r.variance = j.at("variance").get<double>();
    // Files without a verdict read as empty strings. writeEntry then writes no verdict keys back.
    r.verdict = j.value("verdict", "");
    r.verdictReason = j.value("verdict_reason", "");
    // -1 stands for no verdict rule. The negated range test also rejects NaN, so only values from
    // 0 to 1 are stored.
    r.confidence = -1.0;
    if (j.contains("confidence")) {
        const ordered_json& c = j.at("confidence");
        if (!c.is_number() || !(c.get<double>() >= 0.0 && c.get<double>() <= 1.0)) {
            error = "confidence must be a number from 0 to 1";
            return false;
        }
        r.confidence = c.get<double>();
    }
    r.seed = j.at("seed").get<uint32_t>();
    const auto& grid = j.at("grid");
    if (!readVec(grid, "spacing_mm", r.gridSpacing, error)) return false;
    r.windowFirstSlice = grid.at("window_first_slice").get<int32_t>();
    r.windowSlices = grid.at("window_slices").get<int32_t>();
    for (int a = 0; a < 3; ++a)
        r.gridPosition[a] = grid.at("position").at(a).get<int32_t>();
    // Results from before the unrounded mean was kept settled on their grid position.
    for (int a = 0; a < 3; ++a)
        r.gridMean[a] = r.gridPosition[a];
    if (grid.contains("mean") && !readVec(grid, "mean", r.gridMean, error)) return false;
    // writeEntry writes the shift only when it is non-zero, so a missing key leaves the {0, 0}
    // default.
    if (grid.contains("canvas_shift"))
        for (int a = 0; a < 2; ++a)
            r.canvasShift[a] = grid.at("canvas_shift").at(a).get<int32_t>();
    return true;
}

// withFingerprint is false in the listed form, where the fingerprint is written once for the scan.
// position_ras_mm is written for readers; readEntry ignores it.
void writeEntry(ordered_json& j, const LocateResult& r, bool withFingerprint) {
    j["landmark"] = r.landmark;
    j["position_lps_mm"] = vec(r.positionLps);
    j["position_ras_mm"] = vec(lpsToRas(r.positionLps));
    j["raw_position_lps_mm"] = vec(r.rawPositionLps);
    if (r.coarsePositionLps) j["coarse_position_lps_mm"] = vec(*r.coarsePositionLps);
    j["calibration_applied"] = r.calibrationApplied;
    j["voxel_index"] = vec(r.voxelIndex);
    j["voxel_index_rounded"] = {r.voxelIndexRounded[0], r.voxelIndexRounded[1],
                                r.voxelIndexRounded[2]};
    j["variance"] = r.variance;
    // An unjudged result writes no verdict keys. A negative confidence, meaning no rule, is left
    // out, which readEntry reads back as -1.
    if (!r.verdict.empty()) {
        j["verdict"] = r.verdict;
        j["verdict_reason"] = r.verdictReason;
        if (r.confidence >= 0.0) j["confidence"] = r.confidence;
    }
    j["seed"] = r.seed;
    if (withFingerprint) j["model_fingerprint"] = r.modelFingerprint;
    j["grid"] = {{"spacing_mm", vec(r.gridSpacing)},
                 {"window_first_slice", r.windowFirstSlice},
                 {"window_slices", r.windowSlices},
                 {"position", {r.gridPosition[0], r.gridPosition[1], r.gridPosition[2]}},
                 {"mean", vec(r.gridMean)}};
    // Only a landmark whose walkers start away from the canvas centre has one.
    if (r.canvasShift[0] != 0 || r.canvasShift[1] != 0)
        j["grid"]["canvas_shift"] = {r.canvasShift[0], r.canvasShift[1]};
}

ordered_json times(const LocateResult& r) {
    return {{"read", r.readSeconds},
            {"resample", r.resampleSeconds},
            {"detect", r.detectSeconds},
            {"total", r.totalSeconds}};
}

// times_s must be present, or at() throws. Each time missing inside it reads as 0.
void readTimes(const ordered_json& j, LocateResult& r) {
    const auto& t = j.at("times_s");
    r.readSeconds = t.value("read", 0.0);
    r.resampleSeconds = t.value("resample", 0.0);
    r.detectSeconds = t.value("detect", 0.0);
    r.totalSeconds = t.value("total", 0.0);
}

// The verdict, its reason, the scan's seed and the confidence: the row's last four cells.
// A failed scan's files keep no seed, so its row has none either: a merged CSV must equal the
// run's own.
std::string verdictCells(const LocateResult& r, uint32_t scanSeed) {
    // An ok result with scan seed 7 and confidence 0.8 gives ",found,<reason>,7,0.800\n". A failed
    // one leaves the seed and confidence cells empty.
    return "," + cell(r.verdict) + "," + cell(r.verdictReason) + "," +
           (r.ok ? std::to_string(scanSeed) : std::string()) + "," +
           (r.ok && r.confidence >= 0.0 ? fixed(r.confidence, 3) : std::string()) + "\n";
}

// Nine coordinates with 3 decimals each, then variance with 4. The trailing comma opens the error
// cell, which stays empty for an ok row.
std::string fixedRow(const LocateResult& r, uint32_t scanSeed) {
    std::string row;
    const Vec3 ras = lpsToRas(r.positionLps);
    for (double v : r.positionLps)
        row += "," + fixed(v, 3);
    for (double v : ras)
        row += "," + fixed(v, 3);
    for (double v : r.voxelIndex)
        row += "," + fixed(v, 3);
    row += "," + fixed(r.variance, 4) + "," + std::to_string(r.seed) + "," +
           (r.calibrationApplied ? "yes" : "no") + ",";
    return row + verdictCells(r, scanSeed);
}

// What wrote the file: the release and the source revision built.
void stampVersion(ordered_json& j) {
    j["version"] = platform::version();
    j["build"] = platform::buildRevision();
}

}  // namespace

// (10, -20, 30) in LPS is (-10, 20, 30) in RAS.
Vec3 lpsToRas(const Vec3& p) {
    return {-p[0], -p[1], p[2]};
}

// A failed result keeps only id, scan, status, error, fingerprint and version: no landmark, seed,
// positions or times.
std::string resultToJson(const LocateResult& r) {
    ordered_json j;
    j["scan_id"] = r.scanId;
    j["scan"] = r.scan;
    j["status"] = r.ok ? "ok" : "failed";
    if (!r.ok) {
        j["error"] = r.error;
        j["model_fingerprint"] = r.modelFingerprint;
        stampVersion(j);
        return j.dump(2) + "\n";
    }
    writeEntry(j, r, true);
    j["times_s"] = times(r);
    stampVersion(j);
    return j.dump(2) + "\n";
}

bool resultFromJson(const std::string& text, LocateResult& r, std::string& error) {
    // Parsing without exceptions gives a discarded value on a syntax error, which is tested below.
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    try {
        // Cleared so fields from an earlier use of r cannot carry over into a failed or partial
        // read.
        r = LocateResult();
        r.scanId = j.at("scan_id").get<std::string>();
        r.scan = j.at("scan").get<std::string>();
        const std::string status = j.at("status").get<std::string>();
        r.modelFingerprint = j.value("model_fingerprint", "");
        if (status == "failed") {
            r.error = j.at("error").get<std::string>();
            // The file holds the message alone, so the kind is derived from its ending.
            r.failure = failureKindOfMessage(r.error);
            return true;
        }
        if (status != "ok") {
            error = "unknown status \"" + status + "\"";
            return false;
        }
        r.ok = true;
        if (!readEntry(j, r, error)) return false;
        readTimes(j, r);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("malformed result: ") + e.what();
        return false;
    }
    return true;
}

std::string csvHeader() {
    return "scan_id,scan,status,x_lps_mm,y_lps_mm,z_lps_mm,x_ras_mm,y_ras_mm,z_ras_mm,"
           "index_i,index_j,index_k,variance,seed,calibrated,error,verdict,verdict_reason,"
           "scan_seed,confidence\n";
}

std::string csvRow(const LocateResult& r) {
    // In the single-landmark form the landmark's walkers use the scan's seed.
    std::string row = cell(r.scanId) + "," + cell(r.scan) + "," + (r.ok ? "ok" : "failed");
    // Thirteen commas leave twelve empty cells (9 coordinates, variance, seed, calibrated) and put
    // the error in the sixteenth. The row then has the header's 20 cells.
    if (!r.ok) return row + ",,,,,,,,,,,,," + cell(r.error) + verdictCells(r, r.seed);
    return row + fixedRow(r, r.seed);
}

// Every entry turns failed with the same error and kind. Positions already in the entries are left
// as they are.
void ScanResults::fail(const std::string& error, FailureKind kind) {
    for (LocateResult& e : entries) {
        e.ok = false;
        e.error = error;
        e.failure = kind;
    }
}

// A suffix test: "scan.nii: " followed by kStoppedProcessReason gives StoppedProcess. Any other
// message, including an empty or shorter one, gives Fault. Only these two kinds come back.
FailureKind failureKindOfMessage(const std::string& error) {
    const size_t n = std::strlen(kStoppedProcessReason);
    return error.size() >= n && error.compare(error.size() - n, n, kStoppedProcessReason) == 0
               ? FailureKind::StoppedProcess
               : FailureKind::Fault;
}

// Expects at least one entry. Scan-wide fields (status, error, fingerprint, times) are taken from
// the first entry, since entries share them.
std::string resultsToJson(const ScanResults& r) {
    if (!r.listed) return resultToJson(r.entries.front());
    const LocateResult& first = r.entries.front();
    ordered_json j;
    j["scan_id"] = first.scanId;
    j["scan"] = first.scan;
    j["status"] = first.ok ? "ok" : "failed";
    if (!first.ok) j["error"] = first.error;
    if (first.ok) j["seed"] = r.seed;
    j["model_fingerprint"] = first.modelFingerprint;
    j["landmarks"] = ordered_json::array();
    for (const LocateResult& e : r.entries) {
        // A failed scan lists only landmark names. resultsFromJson rebuilds one failed entry per
        // name from them.
        if (!first.ok) {
            j["landmarks"].push_back(e.landmark);
            continue;
        }
        ordered_json entry;
        writeEntry(entry, e, false);
        j["landmarks"].push_back(entry);
    }
    if (first.ok) j["times_s"] = times(first);
    stampVersion(j);
    return j.dump(2) + "\n";
}

bool resultsFromJson(const std::string& text, ScanResults& r, std::string& error) {
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    r = ScanResults();
    // Only a file with "landmarks" is listed. Otherwise the text is parsed again as a single
    // result, and its landmark seed serves as the scan seed, as in csvRow.
    if (!j.contains("landmarks")) {
        r.listed = false;
        r.entries.resize(1);
        if (!resultFromJson(text, r.entries[0], error)) return false;
        r.seed = r.entries[0].seed;
        return true;
    }
    r.listed = true;
    try {
        LocateResult common;
        common.scanId = j.at("scan_id").get<std::string>();
        common.scan = j.at("scan").get<std::string>();
        common.modelFingerprint = j.value("model_fingerprint", "");
        const std::string status = j.at("status").get<std::string>();
        const auto& list = j.at("landmarks");
        // Rejected even for a failed scan, since the names are what rebuild its entries.
        if (!list.is_array() || list.empty()) {
            error = "\"landmarks\" must be a non-empty list";
            return false;
        }
        if (status == "failed") {
            common.error = j.at("error").get<std::string>();
            common.failure = failureKindOfMessage(common.error);
            // A name that is not a string makes get() throw, which is caught below as a malformed
            // result.
            for (const auto& name : list) {
                LocateResult e = common;
                e.landmark = name.get<std::string>();
                r.entries.push_back(e);
            }
            return true;
        }
        if (status != "ok") {
            error = "unknown status \"" + status + "\"";
            return false;
        }
        common.ok = true;
        r.seed = j.at("seed").get<uint32_t>();
        // Times are read into common, so every entry copies the scan's times.
        readTimes(j, common);
        for (const auto& entry : list) {
            LocateResult e = common;
            if (!entry.is_object()) {
                error = "\"landmarks\" holds something other than a result";
                return false;
            }
            if (!readEntry(entry, e, error)) return false;
            r.entries.push_back(e);
        }
    } catch (const nlohmann::json::exception& e) {
        error = std::string("malformed result: ") + e.what();
        return false;
    }
    return true;
}

// The listed header adds a landmark column after scan, giving 21 columns.
std::string csvHeader(bool listed) {
    if (!listed) return csvHeader();
    return "scan_id,scan,landmark,status,x_lps_mm,y_lps_mm,z_lps_mm,x_ras_mm,y_ras_mm,z_ras_mm,"
           "index_i,index_j,index_k,variance,seed,calibrated,error,verdict,verdict_reason,"
           "scan_seed,confidence\n";
}

std::string csvRows(const ScanResults& r) {
    if (!r.listed) return csvRow(r.entries.front());
    std::string rows;
    for (const LocateResult& e : r.entries) {
        rows += cell(e.scanId) + "," + cell(e.scan) + "," + cell(e.landmark) + "," +
                (e.ok ? "ok" : "failed");
        rows +=
            e.ok ? fixedRow(e, r.seed) : ",,,,,,,,,,,,," + cell(e.error) + verdictCells(e, r.seed);
    }
    return rows;
}
