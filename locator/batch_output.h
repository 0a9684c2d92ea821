// The output directory of a locate run: which model its results belong to,
// and where each scan's files go.
#pragma once

#include <string>
#include <vector>

#include "locator/locate_result.h"

struct OutputDir {
    std::string dir;
    std::string resultPath(const std::string& id) const { return dir + "/" + id + ".json"; }
    std::string failedPath(const std::string& id) const { return dir + "/" + id + ".failed.json"; }
    std::string markupsPath(const std::string& id) const { return dir + "/" + id + ".mrk.json"; }
    std::string markPath(const std::string& id) const { return dir + "/" + id + ".inprogress"; }
    std::string viewPath(const std::string& id, const char* plane) const {
        return dir + "/" + id + "_" + plane + ".png";
    }
    // The batch report's page and the thumbnails written with the results.
    std::string reportDir() const { return dir + "/report"; }
    std::string thumbnailDir() const { return dir + "/report/views"; }
    std::string thumbnailName(const std::string& id, const std::string& landmark) const;
    std::string thumbnailPath(const std::string& id, const std::string& landmark) const {
        return thumbnailDir() + "/" + thumbnailName(id, landmark);
    }
};

// Creates the directory when missing and claims it for the model: the first
// run writes locate-model.json naming the model and its fingerprint; a later
// run with another model is refused, so that no result of one model is taken
// for, or replaced by, one of another.
// A model of several landmarks also names them there (landmarks not empty), so that a merge
// knows its results' form.
bool claimOutputDir(const OutputDir& out, const std::string& modelDir,
                    const std::string& fingerprint, std::string& error,
                    const std::vector<std::string>& landmarks = {});

// What locate-model.json says: the fingerprint ("" when unreadable) and the landmarks it names.
struct OutputClaim {
    std::string fingerprint;
    std::vector<std::string> landmarks;
};
OutputClaim readOutputClaim(const OutputDir& out);

// The stored result of a scan: 1 when <id>.json holds a finished result of
// this model, 0 when there is none (or it failed), -1 with a reason when it
// cannot be read.
// With landmarks not empty, a result counts as finished only when it holds exactly those.
int readStoredResult(const OutputDir& out, const std::string& id, const std::string& fingerprint,
                     ScanResults& result, std::string& error,
                     const std::vector<std::string>& landmarks = {});

// Ids of every result file in the directory, finished or failed, sorted.
std::vector<std::string> resultIdsInDir(const std::string& dir);
