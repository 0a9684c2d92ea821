// One scan's result: the JSON file it is kept in, and its row of the CSV that
// a batch and a merge both write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Vec3 = std::array<double, 3>;

// Why a scan failed, as a value: the batch treats a scan that stopped a process apart from one
// that failed in the ordinary way, without reading its message.
enum class FailureKind {
    None,            // not failed
    Fault,           // the scan or its outputs: unreadable, too small, a file not written, ...
    StoppedProcess,  // reading it stopped a locate run: filed as failed and not retried
    ElsewhereBusy,   // another locate run alive on this machine is reading it
};

// The message that files a scan as having stopped a process (its error ends with it).
extern const char* const kStoppedProcessReason;

struct LocateResult {
    std::string scanId;
    std::string scan;
    bool ok = false;
    std::string error;  // why the scan failed
    FailureKind failure = FailureKind::None;
    std::string landmark;
    std::string modelFingerprint;
    uint32_t seed = 0;
    Vec3 positionLps{};     // reported position, calibrated when calibrationApplied
    Vec3 rawPositionLps{};  // where the detector's walkers settled
    // With a model's fine stage: where the first stage's walkers settled (rawPositionLps is then
    // the fine stage's answer).
    std::optional<Vec3> coarsePositionLps;
    bool calibrationApplied = false;
    Vec3 voxelIndex{};  // continuous index of positionLps in the scan
    std::array<int64_t, 3> voxelIndexRounded{};
    double variance = 0.0;
    // How far apart the two trees' answers lie in mm (-1 when one tree was walked); judged, not
    // stored in the result's files.
    double treeDistanceMm = -1.0;
    std::string verdict;        // "found", "doubtful" or "not found"; "" in results from before
    std::string verdictReason;  // why, in words
    // From the model's verdict rule, 0 to 1 (verdict.h); below 0 when the model has no rule.
    double confidence = -1.0;
    Vec3 gridSpacing{};
    int32_t windowFirstSlice = 0;
    int32_t windowSlices = 0;
    std::array<int32_t, 3> gridPosition{};  // the detector's answer inside its window
    Vec3 gridMean{};  // where its walker settled there, before rounding (rawPositionLps)
    std::array<int32_t, 2> canvasShift{};  // grid voxels the canvas was moved across by
    double readSeconds = 0, resampleSeconds = 0, detectSeconds = 0, totalSeconds = 0;
};

// Pretty JSON of a result, stable key order.
std::string resultToJson(const LocateResult& r);
// A result back from its JSON; false with a reason for anything malformed.
bool resultFromJson(const std::string& text, LocateResult& r, std::string& error);

// The CSV header and one row per scan. Rows hold no times, so that the same
// scans give the same bytes however and wherever they ran. The last columns are the verdict,
// its reason, the scan's seed (the one --seed takes; `seed` is the landmark's walkers') and the
// confidence (empty without a verdict rule).
std::string csvHeader();
std::string csvRow(const LocateResult& r);

// Every landmark's result of one scan. A model of the single-landmark format has one entry,
// written as today's single result; a listed one writes one entry per landmark, the scan's
// fields once. Entries share the scan's fields (id, scan, status, error, fingerprint, times).
struct ScanResults {
    bool listed = false;
    uint32_t seed = 0;  // the scan's seed; each entry holds its landmark's
    std::vector<LocateResult> entries;
    bool ok() const { return !entries.empty() && entries.front().ok; }
    // Marks every entry failed with error, of the given kind.
    void fail(const std::string& error, FailureKind kind = FailureKind::Fault);
    FailureKind failure() const {
        return entries.empty() ? FailureKind::None : entries.front().failure;
    }
};

// The kind of a failure read back from its file. The files hold the message alone (their bytes stay
// as every version wrote them), so a stopped process is known by the end of its message.
FailureKind failureKindOfMessage(const std::string& error);

// The scan's results as its JSON file, and back: a file holding "landmarks" is a listed one.
std::string resultsToJson(const ScanResults& r);
bool resultsFromJson(const std::string& text, ScanResults& r, std::string& error);

// Header and rows for listed results: a landmark column after scan, one row per landmark.
std::string csvHeader(bool listed);
std::string csvRows(const ScanResults& r);

// LPS and RAS differ in the sign of x and y.
Vec3 lpsToRas(const Vec3& p);
