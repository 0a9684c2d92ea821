/*
 * Builds a batch's scan jobs from command-line paths or a list file, giving each an id that names
 * its result files; shards and per-scan seeds are then chosen from the ids alone. Both builders
 * pass every job through addJob, which rejects ids unusable as file names and ids already seen.
 * The first bad entry therefore stops the build with an error naming where it came from.
 */
#include "locator/scan_jobs.h"

#include "formats/text_file.h"
#include "locator/list_text.h"
#include "platform/fnv1a.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool addJob(std::vector<ScanJob>& jobs, std::set<std::string>& seen, ScanJob job,
            const std::string& where, std::string& error) {
    if (!isValidScanId(job.id)) {
        error = where + ": scan id \"" + job.id +
                "\" is not usable as a file name (letters, digits, '.', '-', '_')";
        return false;
    }
    if (!seen.insert(job.id).second) {
        error = where + ": scan id \"" + job.id + "\" occurs twice";
        return false;
    }
    jobs.push_back(std::move(job));
    return true;
}

}  // namespace

std::string scanIdFromPath(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();  // "dir/"
    const std::string l = lowered(name);
    for (const char* ext : {".nii.gz", ".nii", ".nrrd", ".nhdr", ".mha", ".mhd", ".dcm"}) {
        // Matched on the lowered name, so "CT.NII.GZ" gives "CT", and .nii.gz is tried before .nii
        // so that both extensions go. A name that is only an extension, such as ".nii", is kept
        // whole, and isValidScanId then rejects it for its leading dot.
        if (endsWith(l, ext) && l.size() > std::string(ext).size())
            return name.substr(0, name.size() - std::string(ext).size());
    }
    return name;
}

bool isValidScanId(const std::string& id) {
    // The unsigned char cast keeps isalnum's argument in its defined range for bytes above 127.
    if (id.empty() || id.size() > 200 || id[0] == '.') return false;
    for (char c : id) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

bool jobsFromPaths(const std::vector<std::string>& paths, std::vector<ScanJob>& jobs,
                   std::string& error) {
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        if (!addJob(jobs, seen, {scanIdFromPath(path), path, path, 0}, path, error)) return false;
    }
    return true;
}

bool parseJobList(const std::string& text, const std::string& listPath, std::vector<ScanJob>& jobs,
                  std::string& error) {
    const fs::path base = fs::path(listPath).parent_path();
    std::istringstream in(text);
    std::string raw;
    std::set<std::string> seen;
    int32_t lineNo = 0;
    int idColumn = -1, pathColumn = -1;  // pathColumn >= 0: a CSV list
    bool headerSeen = false;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = listPath + ":" + std::to_string(lineNo);
        // Only the first non-blank, non-comment line is tried as a header. It is one if it has a
        // comma or is exactly "path" or "scan" in any case; otherwise it is read as the first
        // path.
        if (!headerSeen) {
            headerSeen = true;
            // A header: a line with commas, or one column named path or scan alone.
            const std::string word = lowered(line);
            if (line.find(',') != std::string::npos || word == "path" || word == "scan") {
                const std::vector<std::string> names = csvCells(lowered(line));
                for (size_t c = 0; c < names.size(); ++c) {
                    if (names[c] == "id" || names[c] == "scan_id") idColumn = static_cast<int>(c);
                    if (names[c] == "path" || names[c] == "scan") pathColumn = static_cast<int>(c);
                }
                if (pathColumn < 0) {
                    error = where +
                            ": a CSV list needs a header naming a path column (path or scan); "
                            "an id column (id or scan_id) names the results, else the file "
                            "name does";
                    return false;
                }
                continue;
            }
        }
        ScanJob job;
        job.line = lineNo;
        if (pathColumn >= 0) {
            const std::vector<std::string> cells = csvCells(line);
            // Enough cells to reach both named columns: with id in column 0 and path in column 2,
            // needed is 3, so a row of two cells fails, as does an empty path cell.
            const size_t needed = static_cast<size_t>(std::max(idColumn, pathColumn)) + 1;
            if (cells.size() < needed || cells[pathColumn].empty()) {
                error = where + ": expected " + std::to_string(needed) + " columns, found " +
                        std::to_string(cells.size());
                return false;
            }
            job.path = cells[pathColumn];
            job.id = idColumn >= 0 ? cells[idColumn] : scanIdFromPath(job.path);
        } else {
            job.path = line;
            job.id = scanIdFromPath(line);
        }
        // listed keeps the path as written, while path is joined to the list's directory: "a.nii"
        // in "lists/b.txt" opens "lists/a.nii". A list named without a directory leaves paths as
        // given.
        job.listed = job.path;
        if (fs::path(job.path).is_relative() && !base.empty())
            job.path = (base / job.path).string();
        if (!addJob(jobs, seen, std::move(job), where, error)) return false;
    }
    if (jobs.empty()) {
        error = listPath + ": lists no scans";
        return false;
    }
    return true;
}

bool readJobList(const std::string& listPath, std::vector<ScanJob>& jobs, std::string& error) {
    std::string text;
    if (!readTextFile(listPath, text)) {
        error = listPath + ": cannot open the list";
        return false;
    }
    return parseJobList(text, listPath, jobs, error);
}

uint64_t hashId(const std::string& id) {
    return platform::fnv1a(platform::kFnv1aOffsetBasis, id.data(), id.size());
}

std::vector<ScanJob> selectShard(const std::vector<ScanJob>& jobs, int32_t index, int32_t count) {
    std::vector<ScanJob> shard;
    // A count of 0 or 1 keeps every job. Otherwise hash % count picks the shard, so shard 2 of 4
    // takes the ids whose hash leaves 2, and that remainder, being below count, fits the int32
    // cast.
    for (const ScanJob& job : jobs) {
        if (count <= 1 ||
            static_cast<int32_t>(hashId(job.id) % static_cast<uint64_t>(count)) == index)
            shard.push_back(job);
    }
    return shard;
}

bool parseShard(const std::string& text, int32_t& index, int32_t& count) {
    long i = 0, n = 0;
    char slash = 0, extra = 0;
    // %c skips blanks, so " 2 / 8 " parses. A fourth conversion means trailing text such as
    // "2/8x", which the required count of 3 rejects; the range check then bounds both values so
    // they fit int32.
    if (std::sscanf(text.c_str(), "%ld %c %ld %c", &i, &slash, &n, &extra) != 3 || slash != '/')
        return false;
    if (n < 1 || n > 1000000 || i < 0 || i >= n) return false;
    index = static_cast<int32_t>(i);
    count = static_cast<int32_t>(n);
    return true;
}

uint32_t batchSeed(uint32_t seed, const std::string& id) {
    // The seed is multiplied by a constant and xored into the id's hash, then shift, xor and
    // multiply rounds mix high bits into low ones; the top bit is masked off to stay below 2^31.
    // The same seed and id give the same value in any order or shard.
    uint64_t h = hashId(id) ^ (uint64_t{seed} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h & 0x7FFFFFFFu);
}
