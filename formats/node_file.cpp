/*
 * Reads trainer node files into memory and parses or writes their two text formats, returning
 * every problem as a NodeFileFault built by fault(). parseSplitFile reads seven blank-separated
 * fields into a local ProbePair and copies it out only when all of them pass. Sample text goes
 * through SampleFileReader, which keeps the text and a read position and expects this order:
 * header, checkCountFits, record for each index, then finish. parseSampleFile drives that order
 * and checks each record with checkSampleInsideCrops, and the append functions write the layout
 * the reader accepts.
 */
#include "formats/node_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "formats/training_geometry.h"

namespace {

using Kind = NodeFileFault::Kind;

// Lets unique_ptr close the file on every return from readNodeFileBytes, including the early
// kTooLarge return.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

NodeFileFault fault(Kind kind, const char* field, std::string_view text = {}, int64_t record = -1,
                    int64_t value = 0) {
    NodeFileFault f;
    f.kind = kind;
    f.field = field;
    f.text = std::string(text);
    f.record = record;
    f.value = value;
    return f;
}

// The cast keeps bytes above 127 from reaching isspace as negative values, which it does not
// accept when char is signed.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// strtoll needs a terminated string, so the field is copied first. It fails on trailing
// characters, on overflow and outside int32: "2147483648" parses as long long but exceeds
// INT32_MAX, and "0x10" stops at the x.
bool parseInt32(std::string_view field, int32_t& value) {
    if (field.empty()) return false;
    const std::string text(field);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Walks blank-separated fields.
bool nextField(std::string_view text, size_t& pos, std::string_view& field) {
    // Skips leading blanks and returns false when only blanks remain. On success pos rests just
    // past the field.
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    if (pos >= text.size()) return false;
    const size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos]))
        ++pos;
    field = text.substr(start, pos - start);
    return true;
}

bool onlyBlanksFrom(std::string_view text, size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!isBlank(text[pos])) return false;
    return true;
}

}  // namespace

NodeFileFault readNodeFileBytes(const std::string& path, std::string& bytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        NodeFileFault f = fault(Kind::kCannotOpen, "");
        f.errorNumber = errno;
        return f;
    }
    bytes.clear();
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
        // The size is checked after each 64 KiB chunk. bytes can therefore pass the cap by up to
        // one chunk before the refusal, and it holds a partial read on that fault.
        if (static_cast<int64_t>(bytes.size()) > kMaxNodeFileBytes) {
            return fault(Kind::kTooLarge, "");
        }
    }
    // A zero from fread means end of file or an error, and ferror tells them apart. EIO is used
    // when fread left errno at 0.
    if (std::ferror(file.get())) {
        NodeFileFault f = fault(Kind::kCannotRead, "");
        f.errorNumber = errno != 0 ? errno : EIO;
        return f;
    }
    return {};
}

NodeFileFault parseSplitFile(std::string_view text, ProbePair& pair) {
    static const char* const names[6] = {"x1", "y1", "z1", "x2", "y2", "z2"};
    // Fields go into a local copy, so pair is untouched on any fault. offsets lines up with names
    // so that each fault names its field, and 70000 in any offset gives kOutOfRange with value
    // 70000.
    ProbePair read;
    int32_t* offsets[6] = {&read.x1, &read.y1, &read.z1, &read.x2, &read.y2, &read.z2};
    size_t pos = 0;
    std::string_view field;
    for (int k = 0; k < 6; ++k) {
        if (!nextField(text, pos, field)) return fault(Kind::kEnds, names[k]);
        if (!parseInt32(field, *offsets[k])) return fault(Kind::kNotANumber, names[k], field);
        if (*offsets[k] < -kMaxProbeOffset || *offsets[k] > kMaxProbeOffset) {
            return fault(Kind::kOutOfRange, names[k], field, -1, *offsets[k]);
        }
    }
    if (!nextField(text, pos, field)) return fault(Kind::kEnds, "threshold");
    // The nearest float to the text, as "%f" reads it.
    const std::string number(field);
    char* end = nullptr;
    // errno is not checked here. "1e40" overflows to infinity and "nan" parses, and isfinite below
    // catches both.
    const float t = std::strtof(number.c_str(), &end);
    if (*end != '\0') return fault(Kind::kNotANumber, "threshold", field);
    if (!std::isfinite(t)) return fault(Kind::kNotFinite, "threshold", field);
    read.threshold = t;
    if (!onlyBlanksFrom(text, pos)) return fault(Kind::kExtraText, "threshold");
    pair = read;
    return {};
}

std::string formatSplitFile(const ProbePair& pair) {
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d %f", pair.x1, pair.y1, pair.z1, pair.x2,
                      pair.y2, pair.z2, static_cast<double>(pair.threshold));
    if (n < 0) return "";
    // n counts characters without the terminator, so n equal to the buffer size already means
    // truncation.
    if (static_cast<size_t>(n) < sizeof line) return std::string(line, static_cast<size_t>(n));
    // A huge threshold prints in full.
    std::string wide(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(wide.data(), wide.size(), "%d %d %d %d %d %d %f", pair.x1, pair.y1, pair.z1,
                  pair.x2, pair.y2, pair.z2, static_cast<double>(pair.threshold));
    // The extra byte held snprintf's terminator, and resizing to n drops it.
    wide.resize(static_cast<size_t>(n));
    return wide;
}

bool SampleFileReader::nextField(std::string_view& field) {
    return ::nextField(text_, pos_, field);
}

// count and variance are written only once both fields pass. The variance is not checked for being
// finite, so "inf" is accepted.
NodeFileFault SampleFileReader::header(int32_t& count, double& variance) {
    std::string_view field;
    if (!nextField(field)) return fault(Kind::kEnds, "count");
    int32_t c = 0;
    if (!parseInt32(field, c)) return fault(Kind::kNotANumber, "count", field);
    if (c < 0) return fault(Kind::kOutOfRange, "count", field, -1, c);
    if (!nextField(field)) return fault(Kind::kEnds, "variance");
    const std::string number(field);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (*end != '\0') return fault(Kind::kNotANumber, "variance", field);
    count = c;
    variance = v;
    return {};
}

NodeFileFault SampleFileReader::checkCountFits(int32_t count) const {
    // Each record takes at least 8 characters ("0 0 0 0 "), so a larger
    // count cannot be met; it is refused before anyone reserves room for it.
    if (count > 0 && static_cast<size_t>(count) > text_.size() / 8 + 1) {
        // With 80 characters of text, 80 / 8 + 1 = 11 is the largest count allowed, so 12 fails
        // here with the count as value. A count of 0 always passes.
        return fault(Kind::kOutOfRange, "count", std::to_string(count), -1, count);
    }
    return {};
}

// Fills sample field by field, so after a fault it may hold the fields read so far. index goes
// into the fault's record.
NodeFileFault SampleFileReader::record(int64_t index, SampleRecord& sample) {
    static const char* const names[4] = {"image", "x", "y", "z"};
    int32_t* values[4] = {&sample.image, &sample.x, &sample.y, &sample.z};
    std::string_view field;
    for (int k = 0; k < 4; ++k) {
        if (!nextField(field)) return fault(Kind::kEnds, names[k], {}, index);
        if (!parseInt32(field, *values[k])) {
            return fault(Kind::kNotANumber, names[k], field, index);
        }
    }
    return {};
}

NodeFileFault SampleFileReader::finish() {
    if (!onlyBlanksFrom(text_, pos_)) return fault(Kind::kExtraText, "");
    return {};
}

// Each field must lie in 0..limit-1, and only the first one outside is reported. For example, x
// equal to kCropX fails even when y is also out.
NodeFileFault checkSampleInsideCrops(const SampleRecord& sample, int64_t index) {
    static const char* const names[4] = {"image", "x", "y", "z"};
    const int32_t values[4] = {sample.image, sample.x, sample.y, sample.z};
    const int32_t limits[4] = {kMaximumTrainingScans, kCropX, kCropY, kCropZ};
    for (int k = 0; k < 4; ++k) {
        if (values[k] < 0 || values[k] >= limits[k]) {
            return fault(Kind::kOutOfRange, names[k], std::to_string(values[k]), index, values[k]);
        }
    }
    return {};
}

// checkCountFits runs before reserve, so a large count cannot reserve memory the text could never
// fill. contents changes only after finish succeeds.
NodeFileFault parseSampleFile(std::string_view text, SampleFileContents& contents) {
    SampleFileReader reader(text);
    int32_t count = 0;
    double variance = 0.0;
    if (NodeFileFault f = reader.header(count, variance)) return f;
    if (NodeFileFault f = reader.checkCountFits(count)) return f;
    std::vector<SampleRecord> samples;
    samples.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        SampleRecord sample;
        if (NodeFileFault f = reader.record(i, sample)) return f;
        if (NodeFileFault f = checkSampleInsideCrops(sample, i)) return f;
        samples.push_back(sample);
    }
    if (NodeFileFault f = reader.finish()) return f;
    contents.variance = variance;
    contents.samples = std::move(samples);
    return {};
}

void appendSampleFileHeader(std::string& out, int32_t count, double variance) {
    char text[400];
    // %lf prints a double exactly as %f does. The trailing blank separates the header from the
    // first record.
    const int n = std::snprintf(text, sizeof text, "%d %lf ", count, variance);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        out.append(text, static_cast<size_t>(n));
        return;
    }
    // A very large variance prints every integer digit, so this path sizes the string from n. A
    // negative n leaves one byte, and nothing is appended.
    std::string wide(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(wide.data(), wide.size(), "%d %lf ", count, variance);
    wide.resize(wide.size() - 1);
    out += wide;
}

void appendSampleRecord(std::string& out, const SampleRecord& sample) {
    // Four int32 values with their blanks need at most 48 characters, so 64 always suffices.
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%d %d %d %d ", sample.image, sample.x, sample.y,
                                sample.z);
    if (n > 0) out.append(text, static_cast<size_t>(n));
}
