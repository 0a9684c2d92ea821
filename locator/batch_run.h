// A locate run over a list of scans, as a library object: it claims the output directory for the
// model, records the files it writes, marks each scan in progress, reads the next scan ahead
// within the memory budget, and files every scan's result or failure (the result file last, so
// that it marks a finished scan). It prints nothing: progress and results go to an observer.
//
// A scan whose result is stored is skipped; one that stopped an earlier run (its mark left by a
// dead process) is filed as failed and not read again; --redo reads them again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "locator/locate_result.h"
#include "locator/scan_jobs.h"

struct BatchOptions {
    std::string model;                   // the model directory (or its model.json)
    std::vector<std::string> landmarks;  // only these of the model (empty: all)
    std::vector<std::string> scans;      // scans named one by one, or
    std::string list;                    // a list of scans (a batch: each scan seeded by its id)
    std::string shard;                   // "I/N"; empty: Slurm's array task, else the whole list
    std::string out = "locate-results";
    std::string csv;          // also one CSV row per scan and landmark here
    std::string saveWindow;   // the grid window of the only scan goes here
    std::string memoryLimit;  // "2G"; empty: the cgroup's, Slurm's or the available memory
    bool png = false;
    bool noCalibration = false;
    bool noReadAhead = false;
    bool noReport = false;
    bool viewsOnly = false;  // redraw the views and thumbnails of stored results, search nothing
    bool redoAll = false;    // every scan is located again
    std::vector<std::string> redoIds;  // these are
    bool seedFromClock = false;
    uint32_t seed = 1;
};

// What became of one scan of the run.
enum class ScanFate {
    Located,       // read and searched now (whatever each landmark's verdict)
    Skipped,       // its result was stored
    FailedBefore,  // it stopped an earlier run: its failure is on file, not read again
    Failed,        // failed now (with viewsOnly: its views could not be drawn; nothing filed)
    Redrawn,       // viewsOnly: its views were drawn again from its stored result
};

// Told of the run's progress as it happens; every call is made on the thread that runs the batch.
class BatchObserver {
  public:
    virtual ~BatchObserver() = default;
    // The scans are known; none has been looked at yet.
    virtual void starting(size_t scans) { (void)scans; }
    // A line worth showing at once (a thumbnail not written), without the program's name.
    virtual void note(const std::string& line) { (void)line; }
    // Scan `index` (from 0) of the run has ended; results hold its outcome (for a failure, the
    // reason in each entry's error).
    virtual void scanEnded(size_t index, const ScanJob& job, ScanFate fate,
                           const ScanResults& results) {
        (void)index, (void)job, (void)fate, (void)results;
    }
    // Every scan has ended; the CSV and the report page are written next.
    virtual void scansEnded() {}
};

struct BatchSummary {
    // 0: every scan was read and searched (or skipped); 1: a scan failed or error says why the
    // run stopped; 2: the options cannot be used (error says why, nothing was written).
    int status = 0;
    std::string error;
    std::string outDir;
    size_t scans = 0;
    std::vector<std::string> located, skipped, redrawn;
    std::vector<std::pair<std::string, std::string>> failed;  // id and reason, in run order
    std::string reportPage;                                   // the page written; "" when none
};

class BatchRun {
  public:
    explicit BatchRun(BatchOptions options);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Checks every option, then locates the scans.
    BatchSummary run(BatchObserver& observer);

  private:
    struct Scans;
    // One scan by the protocol above; returns its fate with its results.
    ScanFate runScan(Scans& s, size_t i, ScanResults& results, BatchObserver& observer);
    // viewsOnly: one scan's views drawn again from its stored result.
    ScanFate redrawScan(Scans& s, size_t i, ScanResults& results);
    BatchOptions o_;
};
