/*
 * Estimates from a scan's header the bytes that reading and locating it hold, and keeps a batch's
 * granted shares under one limit. admit refuses a scan that would not fit alone beside the process
 * base. It makes a read-ahead scan wait when it would not fit beside the current shares. Otherwise
 * it adds the scan's share, and the returned MemoryReservation's destructor gives that share back
 * through release.
 */
#include "locator/scan_budget.h"

#include <algorithm>

#include "locator/grid_windows.h"
#include "platform/memory_limit.h"

ScanNeed estimateScanNeed(const ScanExtent& e, const ModelGrid& grid, const KeptOutputs& kept,
                          int threads) {
    ScanNeed need;
    // Saturating: a hostile header's product must not wrap into a small figure.
    const double voxels = static_cast<double>(std::max<int64_t>(e.size[0], 0)) *
                          static_cast<double>(std::max<int64_t>(e.size[1], 0)) *
                          static_cast<double>(std::max<int64_t>(e.size[2], 0));
    // Every case holds the int16 scan at 2 bytes a voxel and adds the reader's extras: float32
    // stored and not streamed gives 2 + (4 + 4) = 10 bytes a voxel, and streamed gives 2 + 8/16 =
    // 2.5.
    double perVoxel = 2.0;
    if (e.direct)
        perVoxel += std::max(e.heldBytes, 0);
    else if (!e.int16)
        perVoxel += (4.0 + std::max(e.storedBytes, 1)) / (e.streamed ? 16.0 : 1.0);
    else if (e.readerCopy)
        perVoxel += std::max(e.storedBytes, 1);
    // Clamped before the cast, since converting a double beyond uint64's range is undefined.
    const double cap = 1e18;
    need.reading = static_cast<uint64_t>(std::min(cap, voxels * perVoxel));
    need.scan = static_cast<uint64_t>(std::min(cap, voxels * 2.0));
    const uint64_t plane = static_cast<uint64_t>(std::max(grid.dimX, 1)) *
                           static_cast<uint64_t>(std::max(grid.dimY, 1));
    const uint64_t window = plane * kWindowSlices;
    need.grid = window * 2 * (kept.window ? 2 : 1);
    need.filter = window + static_cast<uint64_t>(std::max(threads, 1)) * (8 * plane + (4 << 20));
    const uint64_t sides = static_cast<uint64_t>(std::max(grid.dimX, 1)) +
                           static_cast<uint64_t>(std::max(grid.dimY, 1));
    need.views = static_cast<uint64_t>(std::max(kept.viewedLandmarks, 0)) *
                 (plane + sides * kWindowSlices) * 2;
    return need;
}

MemoryReservation::~MemoryReservation() {
    if (budget_) budget_->release(bytes_);
}

MemoryBudget::MemoryBudget(uint64_t limit, std::string source, const ModelGrid& grid,
                           const KeptOutputs& kept, int threads)
    : limit_(limit), source_(std::move(source)), grid_(grid), kept_(kept), threads_(threads) {}

MemoryBudget::Verdict MemoryBudget::admit(const ScanExtent& extent, bool ahead,
                                          std::shared_ptr<MemoryReservation>& reservation,
                                          std::string& reason) {
    const ScanNeed need = estimateScanNeed(extent, grid_, kept_, threads_);
    const uint64_t total = need.total();
    // Ordered so nothing wraps: total > limit is tested first, so limit - total cannot underflow,
    // and the base is compared with that remainder instead of being added to total. A limit of 0
    // means no limit.
    if (limit_ > 0 && (total > limit_ || kProcessBaseBytes > limit_ - total)) {
        reason = "needs about " + platform::formatBytes(total + kProcessBaseBytes) +
                 " to locate (" + std::to_string(extent.size[0]) + " x " +
                 std::to_string(extent.size[1]) + " x " + std::to_string(extent.size[2]) +
                 " voxels), more than the memory budget of " + platform::formatBytes(limit_) +
                 " (" + source_ + (source_ == "--memory-limit" ? ")" : "; --memory-limit sets it)");
        return Verdict::TooLarge;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A scan not read ahead is admitted once it fits alone, whatever is already reserved.
    if (ahead && limit_ > 0 && reserved_ + total + kProcessBaseBytes > limit_)
        return Verdict::WaitForTurn;
    reserved_ += total;
    reservation = std::make_shared<MemoryReservation>(this, total);
    return Verdict::Fits;
}

void MemoryBudget::release(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped so a release larger than the reserved total leaves zero instead of wrapping.
    reserved_ -= std::min(reserved_, bytes);
}
