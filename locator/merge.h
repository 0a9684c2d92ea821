// Collecting the per-scan results of a batch (run in one process or as many
// array tasks) into one CSV and a summary of what is done, failed and missing.
#pragma once

#include <string>
#include <vector>

struct MergeOptions {
    std::string outDir;
    std::string list;       // optional: the batch's list
    std::string csv;        // default outDir/results.csv
    bool noReport = false;  // else also writes outDir/report/index.html
};

// What a merge found and wrote.
struct MergeSummary {
    // 0 when every scan is done, 1 while any failed or is missing (or with error: why the merge
    // could not be written), 2 on unusable arguments (error says why).
    int status = 0;
    std::string error;
    size_t scans = 0;
    int done = 0;
    std::vector<std::string> failed;   // "id: reason"
    std::vector<std::string> missing;  // ids
    std::string csvPath;
    std::string reportPage;  // "" when none was written
};

// Writes the CSV (rows in list order, or by id without a list) and the report page.
MergeSummary mergeBatch(const MergeOptions& options);
