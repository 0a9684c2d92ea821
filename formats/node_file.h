// The trainer's node files, their text read and written in one place:
//   split file  "<node>.parameter": x1 y1 z1 x2 y2 z2 threshold
//   sample file "<node>.info":      count variance, then count records "image x y z"
// Readers take the file's bytes and check every field; faults come back as
// values for the caller to word, nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/probe_pair.h"

// A sample file larger than this is not one: the trainer's full capacity
// (20,000,000 samples) stays well below it.
constexpr int64_t kMaxNodeFileBytes = int64_t{1} << 30;

// What went wrong with a node file.
struct NodeFileFault {
    enum class Kind {
        kNone,
        kCannotOpen,  // errorNumber says why
        kCannotRead,  // errorNumber says why
        kTooLarge,    // beyond kMaxNodeFileBytes
        kEnds,        // the text ends before field
        kNotANumber,  // field holds text
        kOutOfRange,  // field holds value outside what the file may hold
        kNotFinite,   // the threshold is infinite or NaN
        kExtraText,   // text follows the last field
    };
    Kind kind = Kind::kNone;
    // The field: "x1".."z2", "threshold", "count", "variance", "image", "x", "y", "z".
    const char* field = "";
    std::string text;     // the field's text as found
    int64_t record = -1;  // sample record index, -1 for the header and split fields
    int64_t value = 0;    // the parsed whole number (kOutOfRange)
    int errorNumber = 0;  // errno (kCannotOpen, kCannotRead)

    explicit operator bool() const { return kind != Kind::kNone; }
};

// Reads a whole node file into bytes.
NodeFileFault readNodeFileBytes(const std::string& path, std::string& bytes);

// Split file text: six offsets within +-kMaxProbeOffset and a finite threshold
// (the nearest float to its text), blank separated, nothing after them.
NodeFileFault parseSplitFile(std::string_view text, ProbePair& pair);
// "x1 y1 z1 x2 y2 z2 t" with the threshold as "%f" writes it.
std::string formatSplitFile(const ProbePair& pair);

// One sample record as written; not yet checked against any image.
struct SampleRecord {
    int32_t image = 0, x = 0, y = 0, z = 0;
};

// Walks a sample file's text: the header once, then up to count records, then
// finish() to make sure nothing follows. Every call stops at the first fault.
class SampleFileReader {
  public:
    explicit SampleFileReader(std::string_view text) : text_(text) {}

    // Count (kOutOfRange when negative) and variance (any number strtod reads).
    NodeFileFault header(int32_t& count, double& variance);
    // kOutOfRange when the text is too short to hold count records: checked
    // before reserving room for them.
    NodeFileFault checkCountFits(int32_t count) const;
    // Record number index (0-based); four whole numbers.
    NodeFileFault record(int64_t index, SampleRecord& sample);
    // kExtraText when anything but blanks follows.
    NodeFileFault finish();

  private:
    bool nextField(std::string_view& field);
    std::string_view text_;
    size_t pos_ = 0;
};

// The first field of sample outside the crops or the 16-bit image indices of
// any training set (kOutOfRange), or no fault.
NodeFileFault checkSampleInsideCrops(const SampleRecord& sample, int64_t index);

// A whole sample file: the header and every record, each record inside the
// training set's crops and images, nothing after them.
struct SampleFileContents {
    double variance = 0.0;
    std::vector<SampleRecord> samples;
};
NodeFileFault parseSampleFile(std::string_view text, SampleFileContents& contents);

// Appends "count variance " (variance as "%lf") and then each record as "image x y z ".
void appendSampleFileHeader(std::string& out, int32_t count, double variance);
void appendSampleRecord(std::string& out, const SampleRecord& sample);
