// The memory a scan takes to locate, known from its header before any voxel is read, and the
// budget a batch holds its scans to: a scan that cannot fit is refused with both figures, and a
// scan read ahead waits for its turn when it would not fit beside the one being detected.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/model_grid.h"
#include "imaging/scan_reader.h"

struct ScanNeed {
    uint64_t reading = 0;  // while it is read: the scan with the reader's temporaries
    uint64_t scan = 0;     // the scan as int16, held while it is located
    uint64_t grid = 0;     // model-grid windows held at once
    uint64_t filter = 0;   // the detector's normalised copy and the filter's working arrays
    uint64_t views = 0;    // the planes kept for the views
    // The most it holds at once: while it is read, or while it is located.
    uint64_t total() const { return std::max(reading, scan + grid + filter + views); }
};

// What a scan keeps beyond its search for the outputs: its winning window whole (to save it),
// and the three view planes through each of viewedLandmarks landmarks (to draw them).
struct KeptOutputs {
    bool window = false;
    int viewedLandmarks = 0;
};

// The process itself, its libraries and a loaded model (about 70 MB resident with the demo
// model), with some room; counted once against the budget.
constexpr uint64_t kProcessBaseBytes = uint64_t{100} << 20;

// What locating the scan takes on the grid. Reading: the scan as int16, plus for values stored
// as another type the reader's float copy and the raw values (whole, or a sixteenth for the
// readers that stream), plus for NIfTI the library's own copy of the stored values. Locating:
// the scan, one grid window of up to kWindowSlices slices of dimX x dimY int16 (the windows are
// resampled and searched one at a time), another when the winner's window is kept, the
// detector's 8-bit copy of a window, per thread the filter's halo of 8 slices and about
// 4 MB of lines, and per viewed landmark an axial plane of the grid and a coronal and a
// sagittal plane of a window. Measured on 512 x 512 NIfTI scans: 600 slices 0.66 GB resident
// (estimate with the process 0.68 GB), 2000 slices 2.01 GB (estimate 2.05 GB).
ScanNeed estimateScanNeed(const ScanExtent& extent, const ModelGrid& grid, const KeptOutputs& kept,
                          int threads);

class MemoryBudget;

// A scan's share of the budget, given back when it goes.
class MemoryReservation {
  public:
    MemoryReservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~MemoryReservation();
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

  private:
    MemoryBudget* budget_;
    uint64_t bytes_;
};

class MemoryBudget {
  public:
    // limit: bytes the process may use; source says where the figure came from.
    MemoryBudget(uint64_t limit, std::string source, const ModelGrid& grid, const KeptOutputs& kept,
                 int threads);

    enum class Verdict { Fits, WaitForTurn, TooLarge };
    // Whether a scan of this extent may be read now. Fits reserves its share in `reservation`;
    // TooLarge says why in `reason` (both figures); WaitForTurn (only when `ahead`): it would fit
    // alone but not beside the scans reserved now, so it is read when its turn comes.
    Verdict admit(const ScanExtent& extent, bool ahead,
                  std::shared_ptr<MemoryReservation>& reservation, std::string& reason);

    uint64_t limit() const { return limit_; }
    const std::string& source() const { return source_; }

  private:
    friend class MemoryReservation;
    void release(uint64_t bytes);

    uint64_t limit_;
    std::string source_;
    ModelGrid grid_;
    KeptOutputs kept_;
    int threads_;
    std::mutex mutex_;
    uint64_t reserved_ = 0;
};
