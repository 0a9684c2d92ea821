// What a batch report shows: every result of an output directory (finished or
// failed, one landmark or several), which of them to doubt, and a summary.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "formats/model_file.h"
#include "locator/scan_jobs.h"

// The variance above which a landmark's result is flagged.
struct VarianceLimit {
    double value = 0.0;
    bool fromModel = false;  // measured on the model's held-out scans, else a fixed default
    std::string basis;       // one sentence saying where the value comes from
};

// Variances up to this are taken as settled for models that stored no
// held-out distribution: clear landmarks give tens, walkers that never
// settle give hundreds.
constexpr double kDefaultVarianceLimit = 100.0;

// The highest variance among the held-out scans of the model's landmark when
// it stored them (a result beyond anything the model gave on scans it was
// checked on), else kDefaultVarianceLimit. landmark "" or unknown: the
// model's first landmark.
VarianceLimit varianceLimitOf(const ModelInfo* model, const std::string& landmark = "");

// The limit of each landmark of a model, and one for names it does not list.
struct VarianceLimits {
    VarianceLimit fallback;
    std::map<std::string, VarianceLimit> byLandmark;
    const VarianceLimit& of(const std::string& landmark) const {
        auto it = byLandmark.find(landmark);
        return it == byLandmark.end() ? fallback : it->second;
    }
};
VarianceLimits varianceLimitsOf(const ModelInfo* model);

struct ReportLandmark {
    std::string name;
    bool ok = true;
    std::string error;  // why this landmark was not found, in a scan otherwise done
    std::array<double, 3> positionLps{};
    double variance = 0.0;
    bool flagged = false;
    std::string verdict, verdictReason;  // as the result holds them; "" in older results
    std::string thumbnail;               // file name under the report's views/ folder, "" when none
};

struct ReportScan {
    std::string id;
    std::string scan;
    bool ok = false;
    std::string reason;  // why the scan failed
    double seconds = 0.0;
    std::string resultFile;   // its result file's name in the output directory ("" for none)
    std::string markupsFile;  // its markups file's name there ("" for none)
    std::vector<ReportLandmark> landmarks;
    bool flagged = false;  // failed, or any landmark flagged
};

// One result file's text as a report row; false with the reason when it is
// no result. Reads results with one landmark at the top level or several
// under "landmarks", and failed results with their reasons.
bool reportScanFromJson(const std::string& text, const VarianceLimits& limits, ReportScan& scan,
                        std::string& error);

// A scan of the batch's list that left nothing in the output directory: not run yet (a shard
// that did not finish, a run stopped early) or lost.
struct MissingScan {
    std::string id;
    std::string scan;  // the path as the list gives it
};

struct BatchReport {
    std::string outDir;
    std::string model;  // the model directory the results belong to, when known
    VarianceLimits limits;
    std::vector<ReportScan> scans;        // by id
    std::vector<std::string> unreadable;  // result files that could not be read, with why
    bool listKnown = false;               // the batch's list was given: `missing` is complete
    std::vector<MissingScan> missing;     // in list order
};

// Reads every result of the output directory. model: the model's description
// for the flag's limit, or null for the fixed default. list: the batch's
// scans, or null when not known; each of them with no result file, no failure
// and no mark of a stopped run is missing.
BatchReport collectBatchReport(const std::string& outDir, const std::string& modelDir,
                               const ModelInfo* model, const std::vector<ScanJob>* list = nullptr);
