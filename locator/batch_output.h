// The output directory of a locate run: which model its results belong to,
// and where each scan's files go.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "locator/locate_result.h"

struct OutputDir {
    std::string dir;
    std::string resultPath(const std::string& id) const { return dir + "/" + id + ".json"; }
    std::string failedPath(const std::string& id) const { return dir + "/" + id + ".failed.json"; }
    // Not <id>.mrk.json: that is the name people give their own annotations of the scan.
    std::string markupsPath(const std::string& id) const {
        return dir + "/" + id + ".located.mrk.json";
    }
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

// Whether id a comes before id b when runs of digits compare by their value: p7 before p42.
bool naturalLess(const std::string& a, const std::string& b);

// Ids of every result file in the directory, finished or failed, in natural order.
std::vector<std::string> resultIdsInDir(const std::string& dir);

// The files locate wrote in an output directory, so that it never replaces one it did not write
// (a user's annotations named like a result, say). Each file's name is recorded in
// locate-files.txt before the file is first written; a crash in between leaves a name recorded for
// a file that is not there, which is harmless. Shards of a batch share the record (each line
// appended whole). A directory claimed before the record existed counts the results, views and
// thumbnails of its stored results as locate's.
class OutputRecord {
  public:
    explicit OutputRecord(const OutputDir& out);
    // "" when path (inside the output directory) may be written: it is absent or locate wrote
    // it; the name is then recorded. Else one line naming the file.
    std::string claim(const std::string& path);
    // Whether locate wrote path (for removing a file it no longer needs).
    bool owns(const std::string& path);

  private:
    std::string relative(const std::string& path) const;
    void load();
    OutputDir out_;
    std::set<std::string> names_;   // in the record
    std::set<std::string> legacy_;  // written before the directory kept a record
};
