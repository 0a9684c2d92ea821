// A scan's slices as its reader finishes them, for work on another thread that takes the slices
// already read while the rest is still being read (resampling them onto a grid).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "imaging/scan.h"

class SliceProgress {
  public:
    // The reader's side, all on its thread. start: the scan as it will be once read (its
    // geometry over the memory its voxels land in, which `share` keeps mapped); converted: its
    // first `values` voxels are final; end: the read is over, however it went (every waiter
    // wakes). Nothing after end counts.
    void start(ScanImage::Pointer view, std::shared_ptr<const void> share);
    void converted(size_t values);
    void end();

    // The other side. Waits until the scan's view is known: false when the read ended, or
    // cancel was called, before.
    bool waitForStart();
    // The view (after waitForStart): voxels of the slices waitForSlices granted may be read.
    Scan view() const;
    // Waits until the first `slices` slices (along the scan's third index) are final: false when
    // the read ended, or cancel was called, short of them.
    bool waitForSlices(int64_t slices);
    // Slices final so far.
    int64_t slicesDone() const;
    // Makes every wait from now on return false at once.
    void cancel();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ScanImage::Pointer view_;
    std::shared_ptr<const void> share_;
    int64_t sliceVoxels_ = 1;
    int64_t done_ = 0;
    bool started_ = false, ended_ = false, cancelled_ = false;
};
