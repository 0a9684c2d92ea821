// The batch report's page without its data: HTML, CSS and script, with
// "@TITLE@" and "@DATA@" where the title and the JSON go.
#pragma once

extern const char* const kBatchReportTemplate;
