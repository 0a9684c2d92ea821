// Reading ahead in a batch: the next scan is read, placed and its first window resampled on a
// thread of its own while the detector works on the current one. At most one scan ahead.
#pragma once

#include <memory>
#include <string>

#include "imaging/model_grid.h"
#include "locator/locate_scan.h"

class ReadAhead {
  public:
    // enabled false: every scan is prepared when it is taken, on the calling thread. budget
    // (may be null) holds each scan to its share of memory; it must outlive this object.
    ReadAhead(const ModelGrid& grid, bool enabled, MemoryBudget* budget = nullptr);
    ~ReadAhead();  // waits for a scan still being prepared
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts preparing the scan at path, unless one is being prepared already or reading ahead
    // is off (or no thread can be had); true when it started.
    bool start(const std::string& path);
    // The scan at path, prepared: the one read ahead when it is that scan (waiting for it to be
    // done), else prepared now (also when the one read ahead waited for its turn). A scan read
    // ahead for another path is dropped.
    PreparedScan take(const std::string& path);

  private:
    struct Pending;
    ModelGrid grid_;
    bool enabled_;
    MemoryBudget* budget_;
    std::unique_ptr<Pending> pending_;
};
