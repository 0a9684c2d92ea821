/*
 * Reads, checks and writes a model's model.json, then finds the tree files it names. loadModelDir
 * reads at most 1 MiB and hands the text to parseModelJson. That function parses the JSON without
 * exceptions and then runs parse, whose checking helpers throw KeyError with a dotted key path;
 * the one catch turns it into result.error. In format 1, parse copies the top-level landmark
 * fields into a single landmarks entry, so callers can use landmarks with either format. toJson
 * writes the same keys back in a fixed order, and loadModelDir turns each landmark into tree-file
 * paths that it checks in order.
 */
#include "formats/model_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// A key path's fault, thrown inside the parser and caught once at its edge.
struct KeyError {
    // The whole error text, such as key "grid.canvas" must hold 2 values, copied unchanged into
    // ModelInfoResult::error.
    std::string message;
};

// Quotes the key path and appends the complaint. Errors about the document as a whole do not go
// through here, because they have no key (see parse).
[[noreturn]] void fail(const std::string& key, const std::string& what) {
    throw KeyError{"key \"" + key + "\" " + what};
}

// Builds the dotted path, so a parentKey of "" gives just "landmarks" and "grid" gives
// "grid.canvas". The object check comes first, so a non-object names its parent key rather than
// the missing child. The returned reference points into the parsed document, which must outlive
// it.
const Json& member(const Json& object, const std::string& parentKey, const char* name) {
    const std::string key = parentKey.empty() ? name : parentKey + "." + name;
    if (!object.is_object()) fail(parentKey, "is not an object");
    auto it = object.find(name);
    if (it == object.end()) fail(key, "is missing");
    return *it;
}

// An explicit JSON null counts the same as an absent key, so "calibration": null reads as no
// calibration. It does no object check itself; every caller has already passed member() or
// is_object on the same object.
const Json* optionalMember(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Strings such as "1.5" and booleans are rejected. Any value returned is finite, so later sign
// checks need no NaN handling.
double number(const Json& value, const std::string& key) {
    if (!value.is_number()) fail(key, "is not a number");
    const double v = value.get<double>();
    if (!std::isfinite(v)) fail(key, "is not finite");
    return v;
}

// nlohmann keeps non-negative integers as unsigned, so both kinds are read. A value such as 2^63
// fails as out of range instead of wrapping to a negative. A float such as 3.0 is not an integer
// type and fails. Both bounds are inclusive: with 1 to 4096, both 1 and 4096 pass.
int64_t integer(const Json& value, const std::string& key, int64_t low, int64_t high) {
    int64_t v = 0;
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) fail(key, "is out of range");
        v = int64_t(u);
    } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
    } else {
        fail(key, "is not an integer");
    }
    if (v < low || v > high)
        fail(key, "must lie from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
}

// The string may be empty; callers that need content check it themselves.
std::string text(const Json& value, const std::string& key) {
    if (!value.is_string()) fail(key, "is not a string");
    return value.get<std::string>();
}

// A count of 0 means any length, so for example relations and scans may hold any number of
// entries. With a count of 3, [1, 2] fails with "must hold 3 values".
const Json& array(const Json& value, const std::string& key, size_t count) {
    if (!value.is_array()) fail(key, "is not an array");
    if (count != 0 && value.size() != count)
        fail(key, "must hold " + std::to_string(count) + " values");
    return value;
}

// Both fields are required and not sign-checked. member() rejects a non-object accuracy value and
// names the accuracy key.
AccuracyInfo parseAccuracy(const Json& accuracy, const std::string& key) {
    AccuracyInfo a;
    a.heldOutMm = number(member(accuracy, key, "held_out_mm"), key + ".held_out_mm");
    a.heldOutVoxels = number(member(accuracy, key, "held_out_voxels"), key + ".held_out_voxels");
    return a;
}

// Every field is required. The count bounds nest each part inside its total, and the bound for
// each count is only known after the counts before it are read, so the reading order matters.
VerdictRule parseVerdictRule(const Json& rule, const std::string& key) {
    if (!rule.is_object()) fail(key, "is not an object");
    VerdictRule r;
    // The found threshold must be at least 0 and the absent threshold at least the found one.
    // Found 2.0 with absent 1.5 fails, naming the absent key.
    auto pair = [&](const char* found, const char* absent, double& f, double& a) {
        f = number(member(rule, key, found), key + "." + found);
        a = number(member(rule, key, absent), key + "." + absent);
        if (!(f >= 0.0)) fail(key + "." + found, "must not be negative");
        if (!(a >= f)) fail(key + "." + absent, std::string("must not lie below ") + found);
    };
    pair("variance_found_max", "variance_absent_above", r.varianceFound, r.varianceAbsent);
    pair("tree_distance_found_max_mm", "tree_distance_absent_above_mm", r.treeDistanceFoundMm,
         r.treeDistanceAbsentMm);
    // Counts are capped at the int32 maximum although they are stored as int64.
    const int64_t most = std::numeric_limits<int32_t>::max();
    auto count = [&](const char* name, int64_t high) {
        return integer(member(rule, key, name), key + "." + name, 0, high);
    };
    r.positives = count("positives", most);
    r.positivesFound = count("positives_found", r.positives);
    // Example: with positives 10 and positives_found 7, positives_not_found may lie from 0 to 3.
    r.positivesNotFound = count("positives_not_found", r.positives - r.positivesFound);
    r.negatives = count("negatives", most);
    r.negativesNotFound = count("negatives_not_found", r.negatives);
    // The negative side reads not_found before found, so found is bounded by what is left after
    // not_found.
    r.negativesFound = count("negatives_found", r.negatives - r.negativesNotFound);
    return r;
}

// Every field is optional, and a null counts as absent. Fields are read in the same order
// calibrationJson writes them.
CalibrationInfo parseCalibration(const Json& calibration, const std::string& key) {
    if (!calibration.is_object()) fail(key, "is not an object");
    CalibrationInfo c;
    // Gives an empty optional when the key is absent, otherwise exactly three finite numbers.
    // Errors name the array's key, not the index of the bad element.
    auto triple = [&](const char* name) {
        std::optional<std::array<double, 3>> out;
        if (const Json* v = optionalMember(calibration, name)) {
            const std::string k = key + "." + name;
            array(*v, k, 3);
            std::array<double, 3> t{};
            for (int a = 0; a < 3; ++a)
                t[a] = number((*v)[a], k);
            out = t;
        }
        return out;
    };
    c.offsetLpsMm = triple("offset_lps_mm");
    if (const Json* spread = optionalMember(calibration, "spread_mm"))
        c.spreadMm = number(*spread, key + ".spread_mm");
    // n may be 0. Unlike a relation's n, it has no lower bound above zero.
    if (const Json* n = optionalMember(calibration, "n"))
        c.n = integer(*n, key + ".n", 0, std::numeric_limits<int64_t>::max());
    if (const Json* applied = optionalMember(calibration, "applied")) {
        if (!applied->is_boolean()) fail(key + ".applied", "is not true or false");
        c.applied = applied->get<bool>();
    }
    c.meanErrorLpsMm = triple("mean_error_lps_mm");
    c.standardErrorMm = triple("standard_error_mm");
    if (const Json* axes = optionalMember(calibration, "applied_axes")) {
        array(*axes, key + ".applied_axes", 3);
        std::array<bool, 3> t{};
        for (int a = 0; a < 3; ++a) {
            if (!(*axes)[a].is_boolean())
                fail(key + ".applied_axes", "holds something other than true or false");
            t[a] = (*axes)[a].get<bool>();
        }
        c.appliedAxes = t;
    }
    if (const Json* v = optionalMember(calibration, "held_out_before_mm"))
        c.heldOutBeforeMm = number(*v, key + ".held_out_before_mm");
    if (const Json* v = optionalMember(calibration, "held_out_after_mm"))
        c.heldOutAfterMm = number(*v, key + ".held_out_after_mm");
    if (const Json* v = optionalMember(calibration, "note")) c.note = text(*v, key + ".note");
    if (const Json* v = optionalMember(calibration, "held_out_variance")) {
        // Arrays longer than 100000 entries are rejected with the same message as a value of the
        // wrong type.
        if (!v->is_array() || v->size() > 100000)
            fail(key + ".held_out_variance", "is not an array of numbers");
        std::vector<double> values;
        for (const Json& e : *v)
            values.push_back(number(e, key + ".held_out_variance"));
        c.heldOutVariance = values;
    }
    if (const Json* v = optionalMember(calibration, "verdict_rule"))
        c.verdictRule = parseVerdictRule(*v, key + ".verdict_rule");
    return c;
}

// Each component lies from -65536 to 65536, so the casts to int32 keep the value exactly.
StartOffset parseStartOffset(const Json& value, const std::string& key) {
    const Json& pair = array(value, key, 2);
    return {int32_t(integer(pair[0], key, -65536, 65536)),
            int32_t(integer(pair[1], key, -65536, 65536))};
}

// All three keys are required, so the default "fine" of FineStage::treeDir is never used when
// reading. The subdirectory name must pass isValidLandmarkName, so it holds no '/' and does not
// start with '.'.
FineStage parseFineStage(const Json& value, const std::string& key) {
    FineStage fine;
    const Json& spacing = array(member(value, key, "spacing_mm"), key + ".spacing_mm", 3);
    for (int a = 0; a < 3; ++a) {
        fine.spacing[a] = number(spacing[a], key + ".spacing_mm");
        if (fine.spacing[a] <= 0.0) fail(key + ".spacing_mm", "must be positive");
    }
    const Json& canvas = array(member(value, key, "canvas"), key + ".canvas", 3);
    for (int a = 0; a < 3; ++a)
        fine.canvas[a] = int32_t(integer(canvas[a], key + ".canvas", 1, 4096));
    fine.treeDir = text(member(value, key, "trees"), key + ".trees");
    if (!isValidLandmarkName(fine.treeDir))
        fail(key + ".trees", "is not a subdirectory name of the model");
    return fine;
}

// Writes exactly the three keys parseFineStage requires, so the value reads back unchanged.
Json fineStageJson(const FineStage& fine) {
    Json j;
    j["spacing_mm"] = {fine.spacing[0], fine.spacing[1], fine.spacing[2]};
    j["canvas"] = {fine.canvas[0], fine.canvas[1], fine.canvas[2]};
    j["trees"] = fine.treeDir;
    return j;
}

// Must run after the landmarks are parsed, because both ends are looked up among them by a linear
// scan. A relation from a landmark to itself is rejected. Repeated relations are not checked.
// Error keys carry the index, as in relations[2].from.
std::vector<LandmarkRelation> parseRelations(const Json& value,
                                             const std::vector<LandmarkInfo>& landmarks) {
    const Json& list = array(value, "relations", 0);
    if (list.size() > 100000) fail("relations", "holds too many entries");
    auto known = [&](const std::string& name) {
        for (const LandmarkInfo& l : landmarks)
            if (l.name == name) return true;
        return false;
    };
    std::vector<LandmarkRelation> relations;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string key = "relations[" + std::to_string(i) + "]";
        const Json& entry = list[i];
        if (!entry.is_object()) fail(key, "is not an object");
        LandmarkRelation r;
        r.from = text(member(entry, key, "from"), key + ".from");
        r.to = text(member(entry, key, "to"), key + ".to");
        if (!known(r.from) || !known(r.to) || r.from == r.to)
            fail(key, "does not name two landmarks of the model");
        const Json& mean =
            array(member(entry, key, "mean_offset_lps_mm"), key + ".mean_offset_lps_mm", 3);
        const Json& sd = array(member(entry, key, "sd_mm"), key + ".sd_mm", 3);
        for (int a = 0; a < 3; ++a) {
            r.meanMm[a] = number(mean[a], key + ".mean_offset_lps_mm");
            r.sdMm[a] = number(sd[a], key + ".sd_mm");
            if (r.sdMm[a] < 0.0) fail(key + ".sd_mm", "must not be negative");
        }
        r.n = integer(member(entry, key, "n"), key + ".n", 1, std::numeric_limits<int64_t>::max());
        relations.push_back(r);
    }
    return relations;
}

// Names and tree directories are each kept unique by their own set. The list order is kept, and
// loadModelDir builds trees and fineTrees at the same indices.
std::vector<LandmarkInfo> parseLandmarks(const Json& root) {
    const Json& list = array(member(root, "", "landmarks"), "landmarks", 0);
    if (list.empty()) fail("landmarks", "is empty");
    std::vector<LandmarkInfo> landmarks;
    std::set<std::string> names, dirs;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string key = "landmarks[" + std::to_string(i) + "]";
        const Json& entry = list[i];
        LandmarkInfo l;
        l.name = text(member(entry, key, "name"), key + ".name");
        // isValidLandmarkName rejects empty names, so in format 2 every landmark has a non-empty
        // treeDir.
        if (!isValidLandmarkName(l.name))
            fail(key + ".name", "is not a usable name (letters, digits, '-', '_', '.')");
        if (!names.insert(l.name).second) fail(key + ".name", "repeats \"" + l.name + "\"");
        l.treeDir = text(member(entry, key, "trees"), key + ".trees");
        if (!isValidLandmarkName(l.treeDir))
            fail(key + ".trees", "is not a subdirectory name of the model");
        if (!dirs.insert(l.treeDir).second) fail(key + ".trees", "repeats \"" + l.treeDir + "\"");
        if (const Json* accuracy = optionalMember(entry, "accuracy"))
            l.accuracy = parseAccuracy(*accuracy, key + ".accuracy");
        if (const Json* calibration = optionalMember(entry, "calibration"))
            l.calibration = parseCalibration(*calibration, key + ".calibration");
        if (const Json* start = optionalMember(entry, "walker_start_voxels"))
            l.startOffset = parseStartOffset(*start, key + ".walker_start_voxels");
        if (const Json* fine = optionalMember(entry, "fine_stage"))
            l.fineStage = parseFineStage(*fine, key + ".fine_stage");
        landmarks.push_back(l);
    }
    return landmarks;
}

// Checks run in a fixed order: version, landmarks, written_by, grid, training, then the format 1
// extras. Only the first fault found is reported.
ModelInfo parse(const Json& root) {
    ModelInfo info;
    if (!root.is_object()) throw KeyError{"the document is not a JSON object"};
    info.formatVersion = integer(member(root, "", "format_version"), "format_version", 0,
                                 std::numeric_limits<int64_t>::max());
    // 0 passes the range check in integer() but is rejected here.
    if (info.formatVersion != 1 && info.formatVersion != 2)
        fail("format_version",
             "is " + std::to_string(info.formatVersion) + "; only 1 and 2 are read");
    if (info.formatVersion == 1) {
        // The format 1 name only has to be non-empty; it is not checked with isValidLandmarkName.
        info.landmark = text(member(root, "", "landmark"), "landmark");
        if (info.landmark.empty()) fail("landmark", "is empty");
    } else {
        info.landmarks = parseLandmarks(root);
        if (const Json* relations = optionalMember(root, "relations"))
            info.relations = parseRelations(*relations, info.landmarks);
    }

    // When written_by is present, both version and build are required and must be strings.
    if (const Json* by = optionalMember(root, "written_by"))
        info.writtenBy = WrittenBy{text(member(*by, "written_by", "version"), "written_by.version"),
                                   text(member(*by, "written_by", "build"), "written_by.build")};

    const Json& grid = member(root, "", "grid");
    const Json& spacing = array(member(grid, "grid", "spacing_mm"), "grid.spacing_mm", 3);
    for (int a = 0; a < 3; ++a) {
        info.spacing[a] = number(spacing[a], "grid.spacing_mm");
        if (info.spacing[a] <= 0.0) fail("grid.spacing_mm", "must be positive");
    }
    const Json& canvas = array(member(grid, "grid", "canvas"), "grid.canvas", 2);
    // Each of the two canvas sizes lies from 1 to 65536.
    for (int a = 0; a < 2; ++a)
        info.canvas[a] = int32_t(integer(canvas[a], "grid.canvas", 1, 65536));

    const Json& training = member(root, "", "training");
    // Any number of scans is accepted, including none, but each must be a string.
    const Json& scans = array(member(training, "training", "scans"), "training.scans", 0);
    for (const Json& scan : scans)
        info.training.scans.push_back(text(scan, "training.scans"));
    const Json& seeds = array(member(training, "training", "seeds"), "training.seeds", 2);
    for (int t = 0; t < 2; ++t)
        info.training.seeds[t] =
            uint32_t(integer(seeds[t], "training.seeds", 0, std::numeric_limits<uint32_t>::max()));
    // The date is required but may be any string.
    info.training.date = text(member(training, "training", "date"), "training.date");
    if (const Json* notes = optionalMember(training, "notes"))
        info.training.notes = text(*notes, "training.notes");

    // In format 1 these fields are read at the top level and then copied into the single entry. In
    // format 2 the top-level optionals stay empty.
    if (info.formatVersion == 1) {
        if (const Json* accuracy = optionalMember(root, "accuracy"))
            info.accuracy = parseAccuracy(*accuracy, "accuracy");
        if (const Json* calibration = optionalMember(root, "calibration"))
            info.calibration = parseCalibration(*calibration, "calibration");
        if (const Json* start = optionalMember(root, "walker_start_voxels"))
            info.startOffset = parseStartOffset(*start, "walker_start_voxels");
        if (const Json* fine = optionalMember(root, "fine_stage"))
            info.fineStage = parseFineStage(*fine, "fine_stage");
        // The entry's treeDir stays empty, which makes loadModelDir look for the trees in the
        // model directory itself.
        LandmarkInfo only;
        only.name = info.landmark;
        only.accuracy = info.accuracy;
        only.calibration = info.calibration;
        only.startOffset = info.startOffset;
        only.fineStage = info.fineStage;
        info.landmarks.push_back(only);
    }
    return info;
}

Json accuracyJson(const AccuracyInfo& a) {
    Json j;
    j["held_out_mm"] = a.heldOutMm;
    j["held_out_voxels"] = a.heldOutVoxels;
    return j;
}

// Starts from an empty object, so a calibration with nothing set is written as {}, not null. {}
// reads back as a calibration with no fields; null would read back as no calibration at all.
Json calibrationJson(const CalibrationInfo& cal) {
    Json c = Json::object();
    if (cal.offsetLpsMm)
        c["offset_lps_mm"] = {(*cal.offsetLpsMm)[0], (*cal.offsetLpsMm)[1], (*cal.offsetLpsMm)[2]};
    if (cal.spreadMm) c["spread_mm"] = *cal.spreadMm;
    if (cal.n) c["n"] = *cal.n;
    if (cal.applied) c["applied"] = *cal.applied;
    if (cal.meanErrorLpsMm)
        c["mean_error_lps_mm"] = {(*cal.meanErrorLpsMm)[0], (*cal.meanErrorLpsMm)[1],
                                  (*cal.meanErrorLpsMm)[2]};
    if (cal.standardErrorMm)
        c["standard_error_mm"] = {(*cal.standardErrorMm)[0], (*cal.standardErrorMm)[1],
                                  (*cal.standardErrorMm)[2]};
    if (cal.appliedAxes)
        c["applied_axes"] = {(*cal.appliedAxes)[0], (*cal.appliedAxes)[1], (*cal.appliedAxes)[2]};
    if (cal.heldOutBeforeMm) c["held_out_before_mm"] = *cal.heldOutBeforeMm;
    if (cal.heldOutAfterMm) c["held_out_after_mm"] = *cal.heldOutAfterMm;
    if (cal.note) c["note"] = *cal.note;
    if (cal.heldOutVariance) c["held_out_variance"] = *cal.heldOutVariance;
    // All ten rule keys are written, because parseVerdictRule requires every one of them.
    if (cal.verdictRule) {
        const VerdictRule& r = *cal.verdictRule;
        Json j = Json::object();
        j["variance_found_max"] = r.varianceFound;
        j["variance_absent_above"] = r.varianceAbsent;
        j["tree_distance_found_max_mm"] = r.treeDistanceFoundMm;
        j["tree_distance_absent_above_mm"] = r.treeDistanceAbsentMm;
        j["positives"] = r.positives;
        j["positives_found"] = r.positivesFound;
        j["positives_not_found"] = r.positivesNotFound;
        j["negatives"] = r.negatives;
        j["negatives_not_found"] = r.negativesNotFound;
        j["negatives_found"] = r.negativesFound;
        c["verdict_rule"] = j;
    }
    return c;
}

// Fails when stat fails, when the path is not a regular file (a directory, for example) and when
// the file is zero bytes long. stat follows symbolic links.
bool isNonEmptyFile(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_size > 0;
}

}  // namespace

// With exceptions disabled, a syntax error gives a discarded value instead of a throw. info is
// assigned only on success, so after an error it keeps its defaults.
ModelInfoResult parseModelJson(const std::string& textIn) {
    ModelInfoResult result;
    const Json root = Json::parse(textIn, nullptr, false);
    if (root.is_discarded()) {
        result.error = "is not valid JSON";
        return result;
    }
    try {
        result.info = parse(root);
    } catch (const KeyError& e) {
        result.error = e.message;
    }
    return result;
}

// ordered_json keeps insertion order, so keys come out in the order assigned below. Any version
// other than 1 is written in the landmarks-list layout. In format 1 the landmarks vector is not
// written; in format 2 the top-level accuracy, calibration, start and fine fields are not written.
std::string toJson(const ModelInfo& info) {
    Json root;
    root["format_version"] = info.formatVersion;
    if (info.formatVersion == 1) {
        root["landmark"] = info.landmark;
    } else {
        root["landmarks"] = Json::array();
        for (const LandmarkInfo& l : info.landmarks) {
            Json entry;
            entry["name"] = l.name;
            entry["trees"] = l.treeDir;
            if (l.accuracy) entry["accuracy"] = accuracyJson(*l.accuracy);
            if (l.calibration) entry["calibration"] = calibrationJson(*l.calibration);
            // The two-element std::array becomes a JSON array [dx, dy].
            if (l.startOffset) entry["walker_start_voxels"] = *l.startOffset;
            if (l.fineStage) entry["fine_stage"] = fineStageJson(*l.fineStage);
            root["landmarks"].push_back(entry);
        }
    }
    root["grid"]["spacing_mm"] = {info.spacing[0], info.spacing[1], info.spacing[2]};
    root["grid"]["canvas"] = {info.canvas[0], info.canvas[1]};
    Json training;
    training["scans"] = Json::array();
    for (const std::string& scan : info.training.scans)
        training["scans"].push_back(scan);
    training["seeds"] = {info.training.seeds[0], info.training.seeds[1]};
    training["date"] = info.training.date;
    // Empty notes are left out. The parser then leaves notes empty, so the value reads back
    // unchanged.
    if (!info.training.notes.empty()) training["notes"] = info.training.notes;
    root["training"] = training;
    // An empty relations list is left out, and reads back empty.
    if (info.formatVersion != 1 && !info.relations.empty()) {
        root["relations"] = Json::array();
        for (const LandmarkRelation& r : info.relations) {
            Json e;
            e["from"] = r.from;
            e["to"] = r.to;
            e["mean_offset_lps_mm"] = {r.meanMm[0], r.meanMm[1], r.meanMm[2]};
            e["sd_mm"] = {r.sdMm[0], r.sdMm[1], r.sdMm[2]};
            e["n"] = r.n;
            root["relations"].push_back(e);
        }
    }
    if (info.formatVersion == 1) {
        if (info.accuracy) root["accuracy"] = accuracyJson(*info.accuracy);
        if (info.calibration) root["calibration"] = calibrationJson(*info.calibration);
        if (info.startOffset) root["walker_start_voxels"] = *info.startOffset;
        if (info.fineStage) root["fine_stage"] = fineStageJson(*info.fineStage);
    }
    if (info.writtenBy) {
        root["written_by"]["version"] = info.writtenBy->version;
        root["written_by"]["build"] = info.writtenBy->build;
    }
    return root.dump(2) + "\n";
}

// The check is per byte; the cast to unsigned char keeps isalnum defined for bytes above 127.
// Example: "L4-5_x.v2" passes, while ".hidden", "a/b" and a 65-character name fail.
bool isValidLandmarkName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// Works through the steps in order: open, read, check size, parse, then the tree files of each
// landmark. It stops at the first failure, with error naming the file, and trees and fineTrees may
// then be partly filled.
ModelDir loadModelDir(const std::string& dir) {
    ModelDir model;
    const std::string jsonPath = dir + "/model.json";
    std::ifstream in(jsonPath, std::ios::binary);
    if (!in) {
        model.error = jsonPath + ": cannot be opened";
        return model;
    }
    // Asking for one byte more than the limit lets a file of exactly 1 MiB pass, while a larger
    // one is caught without reading the rest of it.
    constexpr size_t kLimit = 1 << 20;
    std::string content(kLimit + 1, '\0');
    in.read(&content[0], std::streamsize(content.size()));
    content.resize(size_t(in.gcount()));
    // A file shorter than the buffer stops the read at end of file, which sets eofbit and failbit
    // but not badbit, so only bad() counts as a read error.
    if (in.bad()) {
        model.error = jsonPath + ": cannot be read";
        return model;
    }
    if (content.size() > kLimit) {
        model.error = jsonPath + ": is larger than 1 MiB";
        return model;
    }
    ModelInfoResult parsed = parseModelJson(content);
    if (!parsed.ok()) {
        model.error = jsonPath + ": " + parsed.error;
        return model;
    }
    model.info = parsed.info;
    for (const LandmarkInfo& l : model.info.landmarks) {
        // An empty treeDir, which occurs only in the format 1 entry, means the model directory
        // itself.
        const std::string base = l.treeDir.empty() ? dir : dir + "/" + l.treeDir;
        TreeFiles t{base + "/h00.bin", base + "/h00_size.bin", base + "/h01.bin",
                    base + "/h01_size.bin"};
        // The size files are checked before the tree files, which decides which missing file is
        // named first.
        for (const std::string* path : {&t.tree0Size, &t.tree0, &t.tree1Size, &t.tree1})
            if (!isNonEmptyFile(*path)) {
                model.error = *path + ": is missing or empty";
                return model;
            }
        model.trees.push_back(t);
        // A landmark without a fine stage still adds an entry with empty paths, so fineTrees stays
        // aligned with landmarks.
        TreeFiles fine;
        if (l.fineStage) {
            const std::string f = base + "/" + l.fineStage->treeDir;
            fine =
                TreeFiles{f + "/h00.bin", f + "/h00_size.bin", f + "/h01.bin", f + "/h01_size.bin"};
            for (const std::string* path :
                 {&fine.tree0Size, &fine.tree0, &fine.tree1Size, &fine.tree1})
                if (!isNonEmptyFile(*path)) {
                    model.error = *path + ": is missing or empty";
                    return model;
                }
        }
        model.fineTrees.push_back(fine);
    }
    // trees[0] always exists here. Format 2 rejects an empty landmarks list, and format 1 always
    // adds its one entry.
    model.tree0 = model.trees[0].tree0;
    model.tree0Size = model.trees[0].tree0Size;
    model.tree1 = model.trees[0].tree1;
    model.tree1Size = model.trees[0].tree1Size;
    return model;
}
