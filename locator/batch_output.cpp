#include "locator/batch_output.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/atomic_output.h"
#include "locator/list_text.h"

namespace fs = std::filesystem;

bool claimOutputDir(const OutputDir& out, const std::string& modelDir,
                    const std::string& fingerprint, std::string& error,
                    const std::vector<std::string>& landmarks) {
    std::error_code ec;
    fs::create_directories(out.dir, ec);
    if (!fs::is_directory(out.dir, ec)) {
        error = out.dir + ": cannot create the output directory" +
                (ec ? ": " + ec.message() : std::string());
        return false;
    }
    const std::string markerPath = out.dir + "/locate-model.json";
    std::string text;
    if (readTextFile(markerPath, text)) {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        const std::string stored =
            j.is_object() && j.contains("fingerprint") && j["fingerprint"].is_string()
                ? j["fingerprint"].get<std::string>()
                : "";
        if (stored == fingerprint) return true;
        const std::string other = j.is_object() && j.contains("model") && j["model"].is_string()
                                      ? j["model"].get<std::string>()
                                      : "?";
        error = out.dir + ": holds results of another model (" + other +
                "); use another output directory";
        return false;
    }
    nlohmann::ordered_json j;
    j["model"] = fs::absolute(modelDir, ec).lexically_normal().string();
    j["fingerprint"] = fingerprint;
    if (!landmarks.empty()) j["landmarks"] = landmarks;
    const std::string bytes = j.dump(2) + "\n";
    // Two tasks of one batch may race here; both write the same bytes.
    error = writeFileAtomically(markerPath, bytes.data(), bytes.size());
    return error.empty();
}

OutputClaim readOutputClaim(const OutputDir& out) {
    OutputClaim claim;
    std::string text;
    if (!readTextFile(out.dir + "/locate-model.json", text)) return claim;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return claim;
    if (j.contains("fingerprint") && j["fingerprint"].is_string())
        claim.fingerprint = j["fingerprint"].get<std::string>();
    if (j.contains("landmarks") && j["landmarks"].is_array())
        for (const auto& name : j["landmarks"])
            if (name.is_string()) claim.landmarks.push_back(name.get<std::string>());
    return claim;
}

int readStoredResult(const OutputDir& out, const std::string& id, const std::string& fingerprint,
                     ScanResults& result, std::string& error,
                     const std::vector<std::string>& landmarks) {
    std::string text;
    if (!readTextFile(out.resultPath(id), text)) return 0;
    if (!resultsFromJson(text, result, error)) {
        error = out.resultPath(id) + ": " + error;
        return -1;
    }
    const LocateResult& first = result.entries.front();
    if (!first.ok || first.modelFingerprint != fingerprint || first.scanId != id) return 0;
    if (!landmarks.empty()) {
        if (result.entries.size() != landmarks.size()) return 0;
        for (size_t i = 0; i < landmarks.size(); ++i)
            if (result.entries[i].landmark != landmarks[i]) return 0;
    }
    return 1;
}
