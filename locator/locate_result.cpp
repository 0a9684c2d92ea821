#include "locator/locate_result.h"

#include <cstdio>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

ordered_json vec(const Vec3& v) {
    return ordered_json::array({v[0], v[1], v[2]});
}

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

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A CSV cell, quoted when it holds a comma, a quote or a line end.
std::string cell(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return q + "\"";
}

}  // namespace

Vec3 lpsToRas(const Vec3& p) {
    return {-p[0], -p[1], p[2]};
}

std::string resultToJson(const LocateResult& r) {
    ordered_json j;
    j["scan_id"] = r.scanId;
    j["scan"] = r.scan;
    j["status"] = r.ok ? "ok" : "failed";
    if (!r.ok) {
        j["error"] = r.error;
        j["model_fingerprint"] = r.modelFingerprint;
        return j.dump(2) + "\n";
    }
    j["landmark"] = r.landmark;
    j["position_lps_mm"] = vec(r.positionLps);
    j["position_ras_mm"] = vec(lpsToRas(r.positionLps));
    j["raw_position_lps_mm"] = vec(r.rawPositionLps);
    j["calibration_applied"] = r.calibrationApplied;
    j["voxel_index"] = vec(r.voxelIndex);
    j["voxel_index_rounded"] = {r.voxelIndexRounded[0], r.voxelIndexRounded[1],
                                r.voxelIndexRounded[2]};
    j["variance"] = r.variance;
    j["seed"] = r.seed;
    j["model_fingerprint"] = r.modelFingerprint;
    j["grid"] = {{"spacing_mm", vec(r.gridSpacing)},
                 {"window_first_slice", r.windowFirstSlice},
                 {"window_slices", r.windowSlices},
                 {"position", {r.gridPosition[0], r.gridPosition[1], r.gridPosition[2]}}};
    j["times_s"] = {{"read", r.readSeconds},
                    {"resample", r.resampleSeconds},
                    {"detect", r.detectSeconds},
                    {"total", r.totalSeconds}};
    return j.dump(2) + "\n";
}

bool resultFromJson(const std::string& text, LocateResult& r, std::string& error) {
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    try {
        r = LocateResult();
        r.scanId = j.at("scan_id").get<std::string>();
        r.scan = j.at("scan").get<std::string>();
        const std::string status = j.at("status").get<std::string>();
        r.modelFingerprint = j.value("model_fingerprint", "");
        if (status == "failed") {
            r.error = j.at("error").get<std::string>();
            return true;
        }
        if (status != "ok") {
            error = "unknown status \"" + status + "\"";
            return false;
        }
        r.ok = true;
        r.landmark = j.at("landmark").get<std::string>();
        if (!readVec(j, "position_lps_mm", r.positionLps, error) ||
            !readVec(j, "raw_position_lps_mm", r.rawPositionLps, error) ||
            !readVec(j, "voxel_index", r.voxelIndex, error))
            return false;
        r.calibrationApplied = j.at("calibration_applied").get<bool>();
        const auto& rounded = j.at("voxel_index_rounded");
        for (int a = 0; a < 3; ++a)
            r.voxelIndexRounded[a] = rounded.at(a).get<int64_t>();
        r.variance = j.at("variance").get<double>();
        r.seed = j.at("seed").get<uint32_t>();
        const auto& grid = j.at("grid");
        if (!readVec(grid, "spacing_mm", r.gridSpacing, error)) return false;
        r.windowFirstSlice = grid.at("window_first_slice").get<int32_t>();
        r.windowSlices = grid.at("window_slices").get<int32_t>();
        for (int a = 0; a < 3; ++a)
            r.gridPosition[a] = grid.at("position").at(a).get<int32_t>();
        const auto& t = j.at("times_s");
        r.readSeconds = t.value("read", 0.0);
        r.resampleSeconds = t.value("resample", 0.0);
        r.detectSeconds = t.value("detect", 0.0);
        r.totalSeconds = t.value("total", 0.0);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("malformed result: ") + e.what();
        return false;
    }
    return true;
}

std::string csvHeader() {
    return "scan_id,scan,status,x_lps_mm,y_lps_mm,z_lps_mm,x_ras_mm,y_ras_mm,z_ras_mm,"
           "index_i,index_j,index_k,variance,seed,calibrated,error\n";
}

std::string csvRow(const LocateResult& r) {
    std::string row = cell(r.scanId) + "," + cell(r.scan) + "," + (r.ok ? "ok" : "failed");
    if (!r.ok) return row + ",,,,,,,,,,,,," + cell(r.error) + "\n";
    const Vec3 ras = lpsToRas(r.positionLps);
    for (double v : r.positionLps)
        row += "," + fixed(v, 3);
    for (double v : ras)
        row += "," + fixed(v, 3);
    for (double v : r.voxelIndex)
        row += "," + fixed(v, 3);
    row += "," + fixed(r.variance, 4) + "," + std::to_string(r.seed) + "," +
           (r.calibrationApplied ? "yes" : "no") + ",\n";
    return row;
}
