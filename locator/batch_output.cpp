#include "locator/batch_output.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "formats/atomic_output.h"
#include "formats/text_file.h"

namespace fs = std::filesystem;

// Landmark names are the model's; only letters, digits, '-' and '_' reach a file name.
std::string OutputDir::thumbnailName(const std::string& id, const std::string& landmark) const {
    std::string name = id + ".";
    for (char c : landmark)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return name + ".jpg";
}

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

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<std::string> resultIdsInDir(const std::string& dir) {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "locate-model.json" || endsWith(name, ".mrk.json") || name[0] == '.') continue;
        if (endsWith(name, ".failed.json"))
            ids.insert(name.substr(0, name.size() - 12));
        else if (endsWith(name, ".json"))
            ids.insert(name.substr(0, name.size() - 5));
    }
    return {ids.begin(), ids.end()};
}
