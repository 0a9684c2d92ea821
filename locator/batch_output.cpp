/*
 * Manages locate's output directory. claimOutputDir ties the directory to one model through the
 * fingerprint in locate-model.json, and readOutputClaim and readStoredResult read that marker and
 * per-scan results back so that finished scans can be recognised. resultIdsInDir lists the ids of
 * result files in natural order. OutputRecord keeps locate-files.txt, one relative name per line,
 * appended so that shards can share it. claim must be called before a file is written, and owns
 * before a file is removed. For a directory claimed before the record existed, the constructor
 * records the stored results' files.
 */
#include "locator/batch_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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
    // For example, id "p7" with landmark "T5 vertebra" gives "p7.T5_vertebra.jpg". Every other
    // character of the landmark, such as a slash or a dot, also becomes '_'.
    std::string name = id + ".";
    for (char c : landmark)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return name + ".jpg";
}

bool claimOutputDir(const OutputDir& out, const std::string& modelDir,
                    const std::string& fingerprint, std::string& error,
                    const std::vector<std::string>& landmarks) {
    // Failure of create_directories is detected by the is_directory check that follows. That check
    // also catches a path that exists as a plain file.
    std::error_code ec;
    fs::create_directories(out.dir, ec);
    if (!fs::is_directory(out.dir, ec)) {
        error = out.dir + ": cannot create the output directory" +
                (ec ? ": " + ec.message() : std::string());
        return false;
    }
    const std::string markerPath = out.dir + "/locate-model.json";
    std::string text;
    // A marker that does not parse yields a discarded value, not an exception. Its fingerprint
    // then reads as missing and its model as "?".
    if (readTextFile(markerPath, text)) {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        const std::string stored =
            j.is_object() && j.contains("fingerprint") && j["fingerprint"].is_string()
                ? j["fingerprint"].get<std::string>()
                : "";
        // A matching fingerprint accepts the directory as it is. The marker, including any
        // landmarks it names, is not rewritten.
        if (stored == fingerprint) return true;
        const std::string other = j.is_object() && j.contains("model") && j["model"].is_string()
                                      ? j["model"].get<std::string>()
                                      : "?";
        error = out.dir + ": holds results of another model (" + other +
                "); use another output directory";
        return false;
    }
    // ordered_json writes the keys in insertion order: model, fingerprint, then landmarks.
    nlohmann::ordered_json j;
    // The model is stored as an absolute, normalised path, so the marker names the same directory
    // whatever the working directory of a later run.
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
    // With no readable marker, the claim is empty: no fingerprint and no landmarks.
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
    // Only <id>.json is read. A missing file is not an error, just "no result", so the scan is run
    // again.
    if (!readTextFile(out.resultPath(id), text)) return 0;
    // A file that exists but does not parse is an error, and the message is prefixed with the
    // file's path.
    if (!resultsFromJson(text, result, error)) {
        error = out.resultPath(id) + ": " + error;
        return -1;
    }
    const LocateResult& first = result.entries.front();
    // The first entry decides: a failed entry, another model's fingerprint or another scan's id
    // all count as no result, so the scan is run again.
    if (!first.ok || first.modelFingerprint != fingerprint || first.scanId != id) return 0;
    if (!landmarks.empty()) {
        // The stored landmarks must match in both number and order. For example, stored [a, b]
        // against asked [b, a] gives 0.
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

bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            // Digit runs compare by value: without leading zeros, the longer is larger.
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            size_t si = i, sj = j;
            // Leading zeros are skipped, but the last digit of a run is kept, so "000" compares as
            // "0".
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // For example, "p7" against "p42": the significant runs have lengths 1 and 2, so p7
            // comes first.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            if (ei - i != ej - j) return ei - i < ej - j;  // "7" before "007"
            i = ei, j = ej;
            continue;
        }
        // Characters other than digits compare as unsigned bytes, so letters order by their codes
        // and case matters.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i, ++j;
    }
    // One string has run out. The one with less left comes first, and two equal strings give
    // false, as a strict ordering needs.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> resultIdsInDir(const std::string& dir) {
    std::set<std::string> ids;
    std::error_code ec;
    // The error_code form makes an unreadable or missing directory yield no entries, and so an
    // empty list.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Skips the marker, markups files and hidden names. ".failed.json" is tested before
        // ".json", since it also ends in ".json"; its 12 characters are cut from the name. A scan
        // with both files yields one id, since ids is a set.
        if (name == "locate-model.json" || endsWith(name, ".mrk.json") || name[0] == '.') continue;
        if (endsWith(name, ".failed.json"))
            ids.insert(name.substr(0, name.size() - 12));
        else if (endsWith(name, ".json"))
            ids.insert(name.substr(0, name.size() - 5));
    }
    std::vector<std::string> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(), naturalLess);
    return sorted;
}

namespace {

constexpr const char* kRecordName = "locate-files.txt";

// The stored result files of a directory claimed before it kept a record, with the views and
// thumbnails a run of that time wrote beside them.
std::set<std::string> legacyOutputs(const OutputDir& out) {
    std::set<std::string> names;
    std::error_code ec;
    // A directory with no marker was never claimed, so none of its files counts as locate's.
    if (!fs::exists(out.dir + "/locate-model.json", ec)) return names;
    std::set<std::string> ids;
    for (const std::string& id : resultIdsInDir(out.dir)) {
        ScanResults r;
        std::string text, ignored;
        for (const std::string& path : {out.resultPath(id), out.failedPath(id)})
            if (readTextFile(path, text) && resultsFromJson(text, r, ignored)) {
                names.insert(fs::path(path).filename().string());
                ids.insert(id);
            }
    }
    for (const auto& entry : fs::directory_iterator(out.dir, ec)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& id : ids)
            if (name.compare(0, id.size() + 1, id + "_") == 0 && endsWith(name, ".png"))
                names.insert(name);
    }
    // Every file in the thumbnail directory is counted, whatever its name.
    for (const auto& entry : fs::directory_iterator(out.thumbnailDir(), ec))
        names.insert("report/views/" + entry.path().filename().string());
    if (fs::exists(out.reportDir() + "/index.html", ec)) names.insert("report/index.html");
    return names;
}

}  // namespace

OutputRecord::OutputRecord(const OutputDir& out) : out_(out) {
    std::error_code ec;
    // Legacy files are gathered only when no record exists. The claims below create the record, so
    // the next run skips this search.
    if (!fs::exists(out_.dir + "/" + kRecordName, ec)) legacy_ = legacyOutputs(out_);
    load();
    // Recorded at once, so that a later run still knows them (best effort: claim() asks again).
    for (const std::string& name : legacy_)
        claim(out_.dir + "/" + name);
}

void OutputRecord::load() {
    std::string text;
    // A missing record leaves names_ as it is. load only adds names, never removes them.
    if (!readTextFile(out_.dir + "/" + kRecordName, text)) return;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names_.insert(line);
}

std::string OutputRecord::relative(const std::string& path) const {
    const std::string prefix = out_.dir + "/";
    // A path outside the output directory is kept whole, so it can never match a recorded relative
    // name.
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

bool OutputRecord::owns(const std::string& path) {
    const std::string name = relative(path);
    if (names_.count(name) || legacy_.count(name)) return true;
    // On a miss, the record is reread from disk before answering no.
    load();  // another shard may have written it since
    return names_.count(name) > 0;
}

std::string OutputRecord::claim(const std::string& path) {
    const std::string name = relative(path);
    // A name already recorded needs no new line.
    if (names_.count(name)) return "";
    struct stat st;
    // lstat does not follow links, so a symbolic link with an output's name also counts as an
    // existing file.
    if (lstat(path.c_str(), &st) == 0) {
        if (!owns(path))
            return path +
                   ": exists and was not written by locate; not replaced (choose another --out)";
        // The reread in owns may have found the name recorded by another shard. Otherwise the file
        // is a legacy one, and its name is appended now.
        if (names_.count(name)) return "";
        // Written by a run from before the record: recorded now.
    }
    const std::string record = out_.dir + "/" + kRecordName;
    // O_APPEND puts each line at the end, as a single write, even when shards append at the same
    // time.
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return record + ": cannot be written: " + std::strerror(errno);
    const std::string line = name + "\n";
    // fdatasync puts the name on disk before the caller writes the file, which is the order the
    // record relies on.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                         fdatasync(fd) == 0;
    // errno is saved before close, which may change it.
    const int savedErrno = errno;
    close(fd);
    if (!written) return record + ": cannot be written: " + std::strerror(savedErrno);
    // The name enters the memory set only once its line has been written.
    names_.insert(name);
    return "";
}
