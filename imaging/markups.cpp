/*
 * Builds and reads point lists stored as markups JSON. All three markupsJson overloads end in the
 * one that builds every control point in LPS under a single Fiducial markup. writeMarkups writes
 * one point through writeFileAtomically. The readers load at most 16 MiB through readLimited, then
 * parsePoints walks every markup's control points, keeps the defined ones and converts RAS
 * positions to LPS. parseMarkups and readMarkups ask parsePoints for at most one point.
 */
#include "imaging/markups.h"

#include <cmath>
#include <cstdint>
#include <fstream>

#include <nlohmann/json.hpp>

#include "formats/atomic_output.h"

using Json = nlohmann::ordered_json;

namespace {

const char* kSchema =
    "https://raw.githubusercontent.com/slicer/slicer/master/Modules/Loadable/Markups/Resources/"
    "Schema/markups-schema-v1.0.3.json#";

}  // namespace

std::string markupsJson(const std::string& label, Point lps) {
    return markupsJson(std::vector<LabelledPoint>{{label, lps}});
}

std::string markupsJson(const std::vector<LabelledPoint>& points) {
    // Every point gets an empty description.
    return markupsJson(points, std::vector<std::string>(points.size()));
}

std::string markupsJson(const std::vector<LabelledPoint>& points,
                        const std::vector<std::string>& descriptions) {
    // ordered_json keeps keys in insertion order, so the output lists them exactly as they are set
    // below.
    Json list = Json::array();
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& lps = points[i].lps;
        Json point;
        // Ids are 1-based strings: the third point gets "3".
        point["id"] = std::to_string(i + 1);
        point["label"] = points[i].label;
        // Points beyond the end of `descriptions` get an empty description.
        point["description"] = i < descriptions.size() ? descriptions[i] : "";
        point["associatedNodeID"] = "";
        point["position"] = {lps.x, lps.y, lps.z};
        // The same fixed orientation is written for every point, whatever its position.
        point["orientation"] = {-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0};
        point["selected"] = true;
        point["locked"] = false;
        point["visibility"] = true;
        point["positionStatus"] = "defined";
        list.push_back(point);
    }

    Json markup;
    markup["type"] = "Fiducial";
    markup["coordinateSystem"] = "LPS";
    markup["coordinateUnits"] = "mm";
    markup["locked"] = false;
    markup["labelFormat"] = "%N-%d";
    markup["controlPoints"] = list;
    markup["measurements"] = Json::array();

    Json root;
    root["@schema"] = kSchema;
    // All points go into one markup; the text is indented four spaces and ends with a newline.
    root["markups"] = Json::array({markup});
    return root.dump(4) + "\n";
}

std::string writeMarkups(const std::string& path, const std::string& label, Point lps) {
    const std::string text = markupsJson(label, lps);
    return writeFileAtomically(path, text.data(), text.size());
}

namespace {

// Every defined point, in file order; at most `limit` of them.
MarkupsPoints parsePoints(const std::string& text, size_t limit) {
    MarkupsPoints result;
    // Passing false turns off exceptions, so malformed text yields a discarded value instead of
    // throwing.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        result.error = "is not valid JSON";
        return result;
    }
    auto markups = root.is_object() ? root.find("markups") : root.end();
    if (!root.is_object() || markups == root.end() || !markups->is_array()) {
        result.error = "holds no markups list";
        return result;
    }
    size_t found = 0;
    for (size_t m = 0; m < markups->size(); ++m) {
        const Json& markup = (*markups)[m];
        const std::string at = "markups[" + std::to_string(m) + "]";
        if (!markup.is_object()) {
            result.error = at + " is not an object";
            return result;
        }
        auto points = markup.find("controlPoints");
        // A markup with no controlPoints key, or with null there, contributes nothing and is not
        // an error.
        if (points == markup.end() || points->is_null()) continue;
        if (!points->is_array()) {
            result.error = at + ".controlPoints is not a list";
            return result;
        }
        for (size_t p = 0; p < points->size(); ++p) {
            const Json& point = (*points)[p];
            const std::string where = at + ".controlPoints[" + std::to_string(p) + "]";
            if (!point.is_object()) {
                result.error = where + " is not an object";
                return result;
            }
            auto status = point.find("positionStatus");
            // A point with no positionStatus counts as defined; any other status, or a non-string
            // status, skips it.
            if (status != point.end() && !(status->is_string() && *status == "defined")) continue;
            // Counting happens before the remaining checks, so with limit 1 a second defined point
            // is refused even if it is otherwise malformed.
            if (++found > limit) {
                result.error = "holds more than one point";
                return result;
            }
            // coordinateSystem is checked only once a defined point needs it, so a markup holding
            // no defined point may lack it.
            auto system = markup.find("coordinateSystem");
            if (system == markup.end() || !system->is_string() ||
                (*system != "LPS" && *system != "RAS")) {
                result.error = at + ".coordinateSystem is missing or neither LPS nor RAS";
                return result;
            }
            auto position = point.find("position");
            if (position == point.end() || !position->is_array() || position->size() != 3) {
                result.error = where + ".position is not three numbers";
                return result;
            }
            double v[3];
            for (int a = 0; a < 3; ++a) {
                const Json& c = (*position)[size_t(a)];
                // is_number is tested first so get<double> only runs on numbers; the converted
                // value is also stored in `v[a]`.
                if (!c.is_number() || !std::isfinite(v[a] = c.get<double>())) {
                    result.error = where + ".position is not three finite numbers";
                    return result;
                }
            }
            const Point given{v[0], v[1], v[2]};
            LabelledPoint lp;
            lp.lps = *system == "RAS" ? rasToLps(given) : given;
            auto label = point.find("label");
            // A missing or non-string label gives an empty label.
            lp.label = label != point.end() && label->is_string() ? label->get<std::string>()
                                                                  : std::string();
            result.points.push_back(lp);
        }
    }
    // Skipped points do not count: a file whose points are all undefined fails here.
    if (found == 0) result.error = "holds no defined point";
    return result;
}

std::string readLimited(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be opened";
    constexpr size_t kLimit = size_t(16) << 20;
    // One byte more than the limit is requested, so getting all of them shows the file is larger:
    // a 20 MiB file yields 16 MiB + 1 bytes and is refused.
    content.assign(kLimit + 1, '\0');
    in.read(&content[0], std::streamsize(content.size()));
    // gcount is the number of bytes actually read, so a short file shrinks `content` to its real
    // size.
    content.resize(size_t(in.gcount()));
    if (in.bad()) return path + ": cannot be read";
    if (content.size() > kLimit) return path + ": is larger than 16 MiB";
    return "";
}

}  // namespace

MarkupsPoints parseMarkupsPoints(const std::string& text) {
    // SIZE_MAX makes the count check in parsePoints never fire.
    return parsePoints(text, SIZE_MAX);
}

MarkupsPoints readMarkupsPoints(const std::string& path) {
    MarkupsPoints result;
    std::string content;
    result.error = readLimited(path, content);
    if (!result.ok()) return result;
    result = parseMarkupsPoints(content);
    // Parse errors name no file, so the path is put in front here.
    if (!result.ok()) result.error = path + ": " + result.error;
    return result;
}

MarkupsPoint parseMarkups(const std::string& text) {
    // A limit of 1 turns a second defined point into an error, so exactly one point is returned on
    // success.
    const MarkupsPoints all = parsePoints(text, 1);
    MarkupsPoint result;
    result.error = all.error;
    if (all.ok()) {
        result.label = all.points[0].label;
        result.lps = all.points[0].lps;
    }
    return result;
}

MarkupsPoint readMarkups(const std::string& path) {
    MarkupsPoint result;
    std::string content;
    result.error = readLimited(path, content);
    if (!result.ok()) return result;
    result = parseMarkups(content);
    if (!result.ok()) result.error = path + ": " + result.error;
    return result;
}
