/*
 * Reads a whitespace-separated list of volumes into VolumeListEntry records. Each line that is not
 * blank or a comment must hold exactly five fields: the first two are joined to the list file's
 * directory and the last three are parsed as 32-bit integers. Reading stops at the first bad line
 * with a message prefixed by the list path and line number. The caller's vector is replaced only
 * after the whole file has been read without fault.
 */
#include "tools/toolio/volume_list.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Accepts only text that strtoll consumes entirely in base 10 and that fits int32_t; e.g.
// "2147483648" fails the range check and "12a" fails the end check, and value is left untouched on
// failure.
bool parseInt32(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool readVolumeList(const std::string& listPath, std::vector<VolumeListEntry>& entries,
                    std::string& error) {
    namespace fs = std::filesystem;
    std::ifstream in(listPath);
    if (!in) {
        error = listPath + ": cannot open list: " + std::strerror(errno);
        return false;
    }
    fs::path base = fs::path(listPath).parent_path();
    std::vector<VolumeListEntry> result;
    std::string text;
    int lineNumber = 0;
    while (std::getline(in, text)) {
        ++lineNumber;
        // Strips the carriage return of a CRLF line so the last field does not end in '\r' and
        // fail to parse.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream fields(text);
        std::vector<std::string> tokens;
        for (std::string t; fields >> t;)
            tokens.push_back(t);
        // tokens[0] is never empty because >> yields no empty token, so [0] is in range.
        if (tokens.empty() || tokens[0][0] == '#') continue;
        std::string where = listPath + ":" + std::to_string(lineNumber) + ": ";
        if (tokens.size() != 5) {
            error = where + "expected \"size_file voxel_file x y z\", found " +
                    std::to_string(tokens.size()) + " fields";
            return false;
        }
        VolumeListEntry e;
        e.line = lineNumber;
        // An absolute token joined with / stays that absolute path; a relative one lands under the
        // list's directory.
        e.sizePath = (base / tokens[0]).string();
        e.voxelPath = (base / tokens[1]).string();
        const char* axis[3] = {"x", "y", "z"};
        int32_t* target[3] = {&e.x, &e.y, &e.z};
        for (int k = 0; k < 3; ++k) {
            if (!parseInt32(tokens[2 + k], *target[k])) {
                error = where + "landmark " + axis[k] + " \"" + tokens[2 + k] +
                        "\" is not a whole number";
                return false;
            }
        }
        result.push_back(std::move(e));
    }
    // bad() separates a real read error from the normal end of file that ends the getline loop.
    if (in.bad()) {
        error = listPath + ": read error";
        return false;
    }
    entries = std::move(result);
    return true;
}
