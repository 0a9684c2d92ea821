/*
 * Reads both node files through the shared parser and turns any NodeFileFault into a one-line
 * message that starts with the path. fileFault words open, read and size faults, while splitFault
 * and sampleFault word parse faults. readSampleFile repeats parseSampleFile's order of calls
 * itself. That lets it narrow each record into a NodeSample and still know the header's count when
 * wording a fault.
 */
#include "formats/node_file_messages.h"

#include <cstring>

namespace tree_packing {

namespace {

using Kind = NodeFileFault::Kind;

// Fields longer than 40 characters are cut, so a 50-character field shows its first 40 followed by
// "...".
std::string quoted(const std::string& field) {
    return "\"" + (field.size() > 40 ? field.substr(0, 40) + "..." : field) + "\"";
}

// Faults of reading the file itself; false when f is not one.
bool fileFault(const std::string& path, const NodeFileFault& f, std::string& error) {
    // kNone and all parse faults fall to default, so callers go on to parse.
    switch (f.kind) {
        case Kind::kCannotOpen:
            error = "cannot open " + path + ": " + std::strerror(f.errorNumber);
            return true;
        case Kind::kCannotRead:
            error = "cannot read " + path + ": " + std::strerror(f.errorNumber);
            return true;
        case Kind::kTooLarge:
            error = path + " is larger than any node file can be";
            return true;
        default:
            return false;
    }
}

// Of the kinds parseSplitFile returns, only kExtraText reaches default.
std::string splitFault(const std::string& path, const NodeFileFault& f) {
    const std::string field = f.field;
    const bool threshold = field == "threshold";
    switch (f.kind) {
        case Kind::kEnds:
            return path + " ends before " + (threshold ? "the threshold" : field);
        case Kind::kNotANumber:
            return path + ": " + field + " " + quoted(f.text) +
                   (threshold ? " is not a number" : " is not a whole number");
        case Kind::kOutOfRange:
            return path + ": " + field + " " + f.text + " is out of range";
        case Kind::kNotFinite:
            return path + ": threshold " + quoted(f.text) + " is not finite";
        default:
            return path + " holds more than the seven split fields";
    }
}

std::string sampleFault(const std::string& path, const NodeFileFault& f, int32_t count) {
    const std::string field = f.field;
    // Header and finish faults carry record -1. A negative count from header has a negative value
    // and falls to the last line, while the refusal from checkCountFits carries the count itself.
    // kEnds on the count means the file holds only blanks.
    if (f.record < 0) {
        const bool variance = field == "variance";
        if (f.kind == Kind::kEnds)
            return variance ? path + " ends before the variance" : path + " is empty";
        if (variance) return path + ": variance " + quoted(f.text) + " is not a number";
        if (f.kind == Kind::kOutOfRange && f.value >= 0) {
            return path + ": sample count " + std::to_string(f.value) +
                   " exceeds what the file holds";
        }
        if (f.kind == Kind::kExtraText) {
            return path + " holds more than its " + std::to_string(count) + " samples";
        }
        return path + ": sample count " + quoted(f.text) + " is not a whole number of 0 or more";
    }
    const std::string sample = path + ": sample " + std::to_string(f.record) + ": " + field + " ";
    switch (f.kind) {
        // A fault at record 3 means records 0 to 2 were read, giving "ends after 3 of 5 samples".
        case Kind::kEnds:
            return path + " ends after " + std::to_string(f.record) + " of " +
                   std::to_string(count) + " samples";
        case Kind::kNotANumber:
            return sample + quoted(f.text) + " is not a whole number";
        default: {
            // Only the kOutOfRange from checkSampleInsideCrops gets here, and the limits repeat
            // its table by field name.
            const int32_t limit = field == "image" ? kMaximumTrainingScans
                                  : field == "x"   ? kCropX
                                  : field == "y"   ? kCropY
                                                   : kCropZ;
            return sample + f.text + " is outside 0.." + std::to_string(limit - 1);
        }
    }
}

}  // namespace

bool readSplitFile(const std::string& path, ProbePair& probe, std::string& error) {
    std::string text;
    const NodeFileFault read = readNodeFileBytes(path, text);
    if (fileFault(path, read, error)) return false;
    if (NodeFileFault f = parseSplitFile(text, probe)) {
        error = splitFault(path, f);
        return false;
    }
    return true;
}

bool readSampleFile(const std::string& path, std::vector<NodeSample>& samples, std::string& error) {
    std::string text;
    const NodeFileFault read = readNodeFileBytes(path, text);
    if (fileFault(path, read, error)) return false;
    SampleFileReader reader(text);
    int32_t count = 0;
    double variance = 0.0;
    NodeFileFault f = reader.header(count, variance);
    // The fault is kept rather than returned, so one place words it with count known.
    if (!f) f = reader.checkCountFits(count);
    std::vector<NodeSample> result;
    if (!f) result.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; !f && i < count; ++i) {
        SampleRecord s;
        f = reader.record(i, s);
        if (!f) f = checkSampleInsideCrops(s, i);
        if (!f) {
            // The int16 casts narrow values that checkSampleInsideCrops has just bounded.
            result.push_back({static_cast<int16_t>(s.image), static_cast<int16_t>(s.x),
                              static_cast<int16_t>(s.y), static_cast<int16_t>(s.z)});
        }
    }
    if (!f) f = reader.finish();
    if (f) {
        error = sampleFault(path, f, count);
        return false;
    }
    // samples is replaced only when the whole file passed.
    samples = std::move(result);
    return true;
}

}  // namespace tree_packing
