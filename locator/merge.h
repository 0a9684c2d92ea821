// Collecting the per-scan results of a batch (run in one process or as many
// array tasks) into one CSV and a summary of what is done, failed and missing.
#pragma once

#include <string>

struct MergeOptions {
    std::string outDir;
    std::string list;       // optional: the batch's list
    std::string csv;        // default outDir/results.csv
    bool noReport = false;  // else also writes outDir/report/index.html
};

// Writes the CSV (rows in list order, or by id without a list) and prints the
// summary. Returns 0 when every scan is done, 1 while any failed or is
// missing, 2 on unusable arguments.
int runMerge(const MergeOptions& options);
