// The batch report: one static page (report/index.html in the output
// directory) that opens from disk with no server and no network. The results
// travel inside it as JSON; its script sorts, filters and pages them, and
// shows the thumbnails written with the results.
#pragma once

#include <string>
#include <vector>

#include "locator/batch_report.h"

// The page's text.
std::string batchReportHtml(const BatchReport& report);

// s with &, <, > and " as HTML entities, for text and attribute values.
std::string escapeHtml(const std::string& s);

// The report's data as the page embeds it (JSON, no "<" so that it cannot
// close the script element holding it).
std::string batchReportJson(const BatchReport& report);

// Writes OUTDIR/report/index.html atomically for the results in OUTDIR.
// modelDir "" reads the model named in OUTDIR/locate-model.json; when that
// cannot be read the fixed variance limit applies. list: the batch's scans,
// whose missing ones the page counts and names; null when not known. Returns
// "" or the reason; path receives the page's path.
std::string writeBatchReport(const std::string& outDir, const std::string& modelDir,
                             std::string& path, const std::vector<ScanJob>* list = nullptr);
