/*
 * Parses a list of several landmarks per scan into a LandmarkList: scan paths, their first list
 * lines and one LPS point per scan and landmark. rowsOf splits the text into a header and numbered
 * rows, readHeader finds the columns by name, and parseLandmarkList then reads either
 * scan,landmark,x,y,z rows or scan,markups rows. Each markups file can hold several labelled
 * points. It collects points into per-scan maps and finally requires every scan to carry every
 * chosen landmark. listsSeveralLandmarks lets the evaluation decide between this reader and the
 * single-landmark one.
 */
#include "model_builder/landmark_annotations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/model_file.h"
#include "formats/text_file.h"
#include "imaging/markups.h"
#include "locator/list_text.h"

namespace fs = std::filesystem;

namespace {

struct Header {
    // A column that the header does not name stays -1.
    int scan = -1, landmark = -1, x = -1, y = -1, z = -1, markups = -1;
};

Header readHeader(const std::vector<std::string>& row) {
    Header h;
    for (size_t c = 0; c < row.size(); ++c) {
        const std::string name = lowered(row[c]);
        const int col = static_cast<int>(c);
        // Names are compared after lowering, and a repeated name keeps its last column.
        if (name == "scan") h.scan = col;
        if (name == "landmark") h.landmark = col;
        if (name == "x") h.x = col;
        if (name == "y") h.y = col;
        if (name == "z") h.z = col;
        if (name == "markups") h.markups = col;
    }
    return h;
}

// The list's rows after its header, with their line numbers.
std::vector<std::pair<int, std::vector<std::string>>> rowsOf(const std::string& text,
                                                             std::vector<std::string>& header) {
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    bool seenHeader = false;
    while (std::getline(in, raw)) {
        // Counts every line, including the skipped ones, so errors name the line as it stands in
        // the file.
        ++lineNo;
        const std::string line = trimmed(raw);
        // Blank lines and lines starting with '#' are skipped, both before and after the header.
        if (line.empty() || line[0] == '#') continue;
        if (!seenHeader) {
            header = csvCells(line);
            seenHeader = true;
            continue;
        }
        rows.push_back({lineNo, csvCells(line)});
    }
    return rows;
}

}  // namespace

std::vector<Annotation> LandmarkList::annotationsOf(size_t landmark) const {
    std::vector<Annotation> list;
    for (size_t s = 0; s < scans.size(); ++s)
        list.push_back({scans[s], lps[s][landmark], lines[s]});
    return list;
}

bool listsSeveralLandmarks(const std::string& text, const std::string& listPath) {
    std::vector<std::string> headerRow;
    const auto rows = rowsOf(text, headerRow);
    const Header h = readHeader(headerRow);
    // A landmark column alone decides the matter, whatever the rows hold.
    if (h.scan >= 0 && h.landmark >= 0) return true;
    if (h.scan < 0 || h.markups < 0 || rows.empty()) return false;
    // A markups list: decided by its first file.
    const auto& row = rows.front().second;
    if (static_cast<int>(row.size()) <= h.markups) return false;
    const fs::path base = fs::path(listPath).parent_path();
    const fs::path p(row[h.markups]);
    const MarkupsPoints points =
        readMarkupsPoints(p.is_relative() && !base.empty() ? (base / p).string() : p.string());
    // An unreadable first file, or one that holds a single point, sends the list to the
    // single-landmark reader, which then reports it.
    return points.ok() && points.points.size() > 1;
}

bool parseLandmarkList(const std::string& text, const std::string& listPath,
                       CoordinateSystem system, const std::vector<std::string>& wanted,
                       LandmarkList& out, std::string& error) {
    out = LandmarkList();
    const fs::path base = fs::path(listPath).parent_path();
    auto resolve = [&](const std::string& p) {
        // Relative paths join the list's directory; a list named without a directory leaves them
        // as given.
        return fs::path(p).is_relative() && !base.empty() ? (base / p).string() : p;
    };
    std::vector<std::string> headerRow;
    const auto rows = rowsOf(text, headerRow);
    if (headerRow.empty()) {
        error = listPath + ": the list is empty";
        return false;
    }
    const Header h = readHeader(headerRow);
    // When the header names both sets of columns, point rows win over markups.
    const bool points = h.landmark >= 0 && h.x >= 0 && h.y >= 0 && h.z >= 0;
    if (h.scan < 0 || (!points && h.markups < 0)) {
        error = listPath + ": the header must name the columns scan,landmark,x,y,z or scan,markups";
        return false;
    }
    if (points && system == CoordinateSystem::Unstated) {
        error =
            listPath + ": state the coordinate system of x,y,z with --coords LPS or --coords RAS";
        return false;
    }

    // Every point as (scan, landmark) -> point, with where it came from.
    std::map<std::string, size_t> scanIndex;
    std::vector<std::map<std::string, Point>> found;
    std::map<std::string, std::string> where;  // "scan\nlandmark" -> list line
    auto scanOf = [&](const std::string& scan, int line) {
        // Scans take indexes in order of first appearance and keep the line where they first
        // appeared; in point lists one scan spans several rows.
        auto [it, inserted] = scanIndex.emplace(scan, out.scans.size());
        if (inserted) {
            out.scans.push_back(scan);
            out.lines.push_back(line);
            found.emplace_back();
        }
        return it->second;
    };
    auto add = [&](size_t s, const std::string& landmark, Point p, const std::string& at) {
        const std::string scan = out.scans[s];
        if (landmark.empty()) {
            error = at + ": scan " + scan + ": a point without a landmark name";
            return false;
        }
        if (!isValidLandmarkName(landmark)) {
            error = at + ": scan " + scan + ": landmark \"" + landmark +
                    "\" is not a usable name (letters, digits, '-', '_', '.')";
            return false;
        }
        // Duplicates are checked per scan, so the same landmark may appear once on each scan.
        if (!found[s].emplace(landmark, p).second) {
            error = at + ": scan " + scan + ": landmark " + landmark + " is given twice";
            return false;
        }
        if (std::find(out.landmarks.begin(), out.landmarks.end(), landmark) == out.landmarks.end())
            out.landmarks.push_back(landmark);
        return true;
    };

    for (const auto& [line, row] : rows) {
        const std::string at = listPath + ":" + std::to_string(line);
        const int last =
            points ? std::max({h.scan, h.landmark, h.x, h.y, h.z}) : std::max(h.scan, h.markups);
        if (static_cast<int>(row.size()) <= last || row[h.scan].empty()) {
            error = at + ": expected " + std::to_string(last + 1) + " columns, found " +
                    std::to_string(row.size());
            return false;
        }
        const std::string scan = resolve(row[h.scan]);
        if (points) {
            double v[3];
            const int cols[3] = {h.x, h.y, h.z};
            for (int k = 0; k < 3; ++k)
                if (!finiteNumber(row[cols[k]], v[k])) {
                    error = at + ": \"" + row[cols[k]] + "\" is not a number";
                    return false;
                }
            const Point p{v[0], v[1], v[2]};
            if (!add(scanOf(scan, line), row[h.landmark],
                     system == CoordinateSystem::Ras ? rasToLps(p) : p, at))
                return false;
        } else {
            // A markups scan must appear on only one row, since its file holds all its points.
            if (scanIndex.count(scan)) {
                error = at + ": scan " + scan + " is already listed on line " +
                        std::to_string(out.lines[scanIndex[scan]]);
                return false;
            }
            const size_t s = scanOf(scan, line);
            const MarkupsPoints file = readMarkupsPoints(resolve(row[h.markups]));
            if (!file.ok()) {
                error = at + ": " + file.error;
                return false;
            }
            for (const LabelledPoint& l : file.points)
                if (!add(s, l.label, l.lps, at)) return false;
        }
    }
    if (out.scans.empty()) {
        error = listPath + ": lists no scans";
        return false;
    }
    for (const std::string& name : wanted)
        if (std::find(out.landmarks.begin(), out.landmarks.end(), name) == out.landmarks.end()) {
            error = listPath + ": no scan carries landmark " + name;
            return false;
        }
    // Replacing the names by wanted orders the columns as the model does and drops the landmarks
    // it does not use.
    if (!wanted.empty()) out.landmarks = wanted;
    // Every scan carries every landmark.
    for (size_t s = 0; s < out.scans.size(); ++s) {
        std::vector<Point> row;
        for (const std::string& name : out.landmarks) {
            auto it = found[s].find(name);
            if (it == found[s].end()) {
                // A missing point fails the whole list, naming the scan's first line.
                error = listPath + ":" + std::to_string(out.lines[s]) + ": scan " + out.scans[s] +
                        " has no point for landmark " + name;
                return false;
            }
            row.push_back(it->second);
        }
        out.lps.push_back(row);
    }
    return true;
}

bool readLandmarkList(const std::string& listPath, CoordinateSystem system,
                      const std::vector<std::string>& wanted, LandmarkList& out,
                      std::string& error) {
    std::string text;
    // The wording of this message is matched exactly by the evaluation to tell an unreadable list
    // from a bad one.
    if (!readTextFile(listPath, text)) {
        error = listPath + ": cannot open the list";
        return false;
    }
    return parseLandmarkList(text, listPath, system, wanted, out, error);
}
