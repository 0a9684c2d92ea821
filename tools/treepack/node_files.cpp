/*
 * Parses the trainer's per-node text files into ProbePair and NodeSample values, checking every
 * field. Both readers load the whole file through readWholeFile, which caps it at
 * kMaxNodeFileBytes, then walk its whitespace-separated fields with FieldReader, so how fields are
 * spread over lines does not matter. Each field is parsed strictly and range-checked, the first
 * fault ends the read with a message naming the file, and fields left after the expected ones are
 * a fault too. The sample reader replaces its output only on success, while the split reader
 * stores each offset as soon as it is parsed.
 */
#include "tools/treepack/node_files.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace treepack {

namespace {

// A sample file of the trainer's full capacity (20,000,000 samples) stays well
// below this; anything larger is not a sample file.
constexpr long kMaxNodeFileBytes = 1L << 30;

// Deleter that closes the FILE on every return path of readWholeFile.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    text.clear();
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        text.append(buffer, got);
        // The size check runs after each 64 KiB chunk, so reading stops at most one chunk past the
        // cap rather than loading a file of any size.
        if (static_cast<long>(text.size()) > kMaxNodeFileBytes) {
            error = path + " is larger than any node file can be";
            return false;
        }
    }
    // fread returning 0 means either end of file or an error; ferror tells them apart.
    if (std::ferror(f.get())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Walks blank-separated fields of a text.
struct FieldReader {
    // Held by reference, so the text must outlive the reader.
    const std::string& text;
    size_t pos = 0;

    // The next field, or false at the end of the text.
    bool next(std::string& field) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos >= text.size()) return false;
        size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        field.assign(text, start, pos - start);
        return true;
    }
    // Peeks for another field and restores pos, so it consumes nothing; true when only whitespace
    // remains.
    bool atEnd() {
        std::string ignored;
        size_t saved = pos;
        bool more = next(ignored);
        pos = saved;
        return !more;
    }
};

// Rejects empty text, trailing characters such as "5x", overflow reported through errno and values
// outside int32_t; value is written only on success.
bool parseInt32(const std::string& field, int32_t& value) {
    if (field.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(field.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Cuts fields longer than 40 characters and adds "...", so a message about a garbled file stays
// one readable line.
std::string quoted(const std::string& field) {
    return "\"" + (field.size() > 40 ? field.substr(0, 40) + "..." : field) + "\"";
}

}  // namespace

bool readSplitFile(const std::string& path, ProbePair& probe, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text, error)) return false;
    FieldReader reader{text};
    const char* names[6] = {"x1", "y1", "z1", "x2", "y2", "z2"};
    int32_t* offsets[6] = {&probe.x1, &probe.y1, &probe.z1, &probe.x2, &probe.y2, &probe.z2};
    std::string field;
    for (int k = 0; k < 6; ++k) {
        if (!reader.next(field)) {
            error = path + " ends before " + names[k];
            return false;
        }
        if (!parseInt32(field, *offsets[k])) {
            error = path + ": " + names[k] + " " + quoted(field) + " is not a whole number";
            return false;
        }
        // Checked field by field, so earlier offsets are already stored in probe when a later one
        // fails.
        if (*offsets[k] < -kMaxProbeOffset || *offsets[k] > kMaxProbeOffset) {
            error = path + ": " + names[k] + " " + field + " is out of range";
            return false;
        }
    }
    if (!reader.next(field)) {
        error = path + " ends before the threshold";
        return false;
    }
    // Parsed as the trainer's "%f" parses it: the nearest float to the text.
    errno = 0;
    char* end = nullptr;
    float t = std::strtof(field.c_str(), &end);
    // end must point at the terminator, so text such as "0.5x" is refused.
    if (*end != '\0' || field.empty()) {
        error = path + ": threshold " + quoted(field) + " is not a number";
        return false;
    }
    // strtof accepts "inf" and "nan" and turns an overflowing value such as "1e40" into infinity;
    // all of these are refused here.
    if (!std::isfinite(t)) {
        error = path + ": threshold " + quoted(field) + " is not finite";
        return false;
    }
    probe.threshold = t;
    if (!reader.atEnd()) {
        error = path + " holds more than the seven split fields";
        return false;
    }
    return true;
}

bool readSampleFile(const std::string& path, std::vector<NodeSample>& samples, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text, error)) return false;
    FieldReader reader{text};
    std::string field;
    int32_t count = 0;
    if (!reader.next(field)) {
        error = path + " is empty";
        return false;
    }
    // Refusing a negative count also keeps the size_t casts below from wrapping.
    if (!parseInt32(field, count) || count < 0) {
        error = path + ": sample count " + quoted(field) + " is not a whole number of 0 or more";
        return false;
    }
    if (!reader.next(field)) {
        error = path + " ends before the variance";
        return false;
    }
    char* end = nullptr;
    // The variance is only checked to be numeric; its value is discarded.
    std::strtod(field.c_str(), &end);
    if (*end != '\0') {
        error = path + ": variance " + quoted(field) + " is not a number";
        return false;
    }
    // Each record takes at least 8 characters ("0 0 0 0 "), so a count beyond
    // that bound cannot be satisfied; refuse it before reserving memory.
    if (static_cast<size_t>(count) > text.size() / 8 + 1) {
        error = path + ": sample count " + std::to_string(count) + " exceeds what the file holds";
        return false;
    }
    std::vector<NodeSample> result;
    // The bound above keeps this reserve small for a short file; e.g. a 100-byte file allows at
    // most 100 / 8 + 1 = 13 samples.
    result.reserve(static_cast<size_t>(count));
    const char* names[4] = {"image", "x", "y", "z"};
    const int32_t limits[4] = {kTrainingImages, kCropX, kCropY, kCropZ};
    for (int32_t i = 0; i < count; ++i) {
        int32_t values[4];
        for (int k = 0; k < 4; ++k) {
            if (!reader.next(field)) {
                error = path + " ends after " + std::to_string(i) + " of " + std::to_string(count) +
                        " samples";
                return false;
            }
            if (!parseInt32(field, values[k])) {
                error = path + ": sample " + std::to_string(i) + ": " + names[k] + " " +
                        quoted(field) + " is not a whole number";
                return false;
            }
            // Each value must lie in 0..limit-1, e.g. image in 0..39 and z in 0..79, which also
            // makes the int16_t casts below exact.
            if (values[k] < 0 || values[k] >= limits[k]) {
                error = path + ": sample " + std::to_string(i) + ": " + names[k] + " " + field +
                        " is outside 0.." + std::to_string(limits[k] - 1);
                return false;
            }
        }
        result.push_back({static_cast<int16_t>(values[0]), static_cast<int16_t>(values[1]),
                          static_cast<int16_t>(values[2]), static_cast<int16_t>(values[3])});
    }
    // Fields after the last record mean the count disagrees with the file, so the whole file is
    // refused.
    if (!reader.atEnd()) {
        error = path + " holds more than its " + std::to_string(count) + " samples";
        return false;
    }
    // samples is replaced only here, so on any failure the caller's vector is unchanged.
    samples = std::move(result);
    return true;
}

}  // namespace treepack
