/*
 * Reads a CSV list of annotated scans into Annotation records, each a scan path with an LPS point.
 * The first line that is neither blank nor a # comment is the header, which must name scan
 * together with x,y,z or markups. Every later row gives one record: its point comes from a markups
 * file when that column exists, and otherwise from x,y,z, converted when they are stated as RAS.
 * Relative paths resolve against the list's directory, and a scan listed twice stops the parse.
 */
#include "model_builder/annotations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/text_file.h"
#include "imaging/markups.h"
#include "locator/list_text.h"

namespace fs = std::filesystem;

namespace {}  // namespace

// Case and surrounding spaces are ignored, so " Ras " parses as RAS.
bool parseCoordinateSystem(const std::string& text, CoordinateSystem& system) {
    const std::string l = lowered(trimmed(text));
    if (l == "lps")
        system = CoordinateSystem::Lps;
    else if (l == "ras")
        system = CoordinateSystem::Ras;
    else
        return false;
    return true;
}

bool parseAnnotations(const std::string& text, const std::string& listPath, CoordinateSystem system,
                      std::vector<Annotation>& out, std::string& error) {
    const fs::path base = fs::path(listPath).parent_path();
    // A list path with no directory part leaves relative paths as they stand.
    auto resolve = [&](const std::string& p) {
        return fs::path(p).is_relative() && !base.empty() ? (base / p).string() : p;
    };
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    int scanCol = -1, xCol = -1, yCol = -1, zCol = -1, markupsCol = -1;
    bool header = false;
    std::map<std::string, int> seen;  // scan (normalised) -> line
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trimmed(raw);
        // Skipped lines are still counted, so the line numbers in errors match the file.
        if (line.empty() || line[0] == '#') continue;
        const std::string where = listPath + ":" + std::to_string(lineNo);
        const std::vector<std::string> row = csvCells(line);
        if (!header) {
            header = true;
            for (size_t c = 0; c < row.size(); ++c) {
                const std::string name = lowered(row[c]);
                const int col = static_cast<int>(c);
                if (name == "scan") scanCol = col;
                if (name == "x") xCol = col;
                if (name == "y") yCol = col;
                if (name == "z") zCol = col;
                if (name == "markups") markupsCol = col;
            }
            const bool points = xCol >= 0 && yCol >= 0 && zCol >= 0;
            if (scanCol < 0 || (!points && markupsCol < 0)) {
                error = where + ": the header must name the columns scan,x,y,z or scan,markups";
                return false;
            }
            // A coordinate system is required only when points come from x,y,z.
            if (markupsCol < 0 && system == CoordinateSystem::Unstated) {
                error = where +
                        ": state the coordinate system of x,y,z with --coords LPS or --coords RAS";
                return false;
            }
            continue;
        }
        // The rightmost column a row must reach. Named x,y,z columns are required even when
        // markups supplies the point: with the header scan,markups,x every row needs 3 cells.
        const int last = std::max({scanCol, markupsCol >= 0 ? markupsCol : xCol, xCol, yCol, zCol});
        if (static_cast<int>(row.size()) <= last || row[scanCol].empty()) {
            error = where + ": expected " + std::to_string(last + 1) + " columns, found " +
                    std::to_string(row.size());
            return false;
        }
        Annotation a;
        a.line = lineNo;
        a.scan = resolve(row[scanCol]);
        // When both forms are named, the markups column wins and x,y,z are not read.
        if (markupsCol >= 0) {
            const std::string markupsPath = resolve(row[markupsCol]);
            std::string markupsText;
            if (!readTextFile(markupsPath, markupsText)) {
                error = where + ": " + markupsPath + ": cannot open the markups file";
                return false;
            }
            MarkupsPoint point = parseMarkups(markupsText);
            if (!point.ok()) {
                error = where + ": " + markupsPath + ": " + point.error;
                return false;
            }
            a.lps = point.lps;
        } else {
            double v[3];
            const int cols[3] = {xCol, yCol, zCol};
            for (int k = 0; k < 3; ++k) {
                if (!finiteNumber(row[cols[k]], v[k])) {
                    error = where + ": \"" + row[cols[k]] + "\" is not a number";
                    return false;
                }
            }
            const Point p{v[0], v[1], v[2]};
            a.lps = system == CoordinateSystem::Ras ? rasToLps(p) : p;
        }
        std::error_code ec;
        // Comparing weakly_canonical paths makes ./a.nii and a.nii count as the same scan; if that
        // fails, the resolved text is compared instead.
        const std::string key = fs::weakly_canonical(a.scan, ec).string();
        auto [it, inserted] = seen.emplace(ec ? a.scan : key, lineNo);
        if (!inserted) {
            error = where + ": scan " + a.scan + " is already listed on line " +
                    std::to_string(it->second);
            return false;
        }
        out.push_back(a);
    }
    // A header with no rows is accepted and yields no records; only a list without even a header
    // is an error.
    if (!header) {
        error = listPath + ": the list is empty";
        return false;
    }
    return true;
}

// Reads the whole file and parses it, keeping the list path for resolving paths and for error
// messages.
bool readAnnotations(const std::string& listPath, CoordinateSystem system,
                     std::vector<Annotation>& out, std::string& error) {
    std::string text;
    if (!readTextFile(listPath, text)) {
        error = listPath + ": cannot open the list";
        return false;
    }
    return parseAnnotations(text, listPath, system, out, error);
}
