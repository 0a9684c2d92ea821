/*
 * Passes read progress from the reader's thread to a consumer under one mutex and condition
 * variable. The reader calls start, then converted repeatedly, then end. The consumer calls
 * waitForStart, then view, then waitForSlices. Each change notifies every waiter after the lock is
 * released.
 */
#include "imaging/slice_progress.h"

#include <algorithm>

void SliceProgress::start(ScanImage::Pointer view, std::shared_ptr<const void> share) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first start with a non-null view counts, and only before end. Otherwise waiters
        // keep waiting until end or cancel.
        if (ended_ || started_ || !view) return;
        const auto size = view->GetBufferedRegion().GetSize();
        view_ = std::move(view);
        share_ = std::move(share);
        // One slice holds i×j voxels. The value is at least 1, so converted never divides by zero.
        sliceVoxels_ = std::max<int64_t>(int64_t(size[0]) * int64_t(size[1]), 1);
        started_ = true;
    }
    changed_.notify_all();
}

void SliceProgress::converted(size_t values) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_ || !started_) return;
        // With 512×512 slices, converted(600000) gives 600000/262144 = 2 slices. The max means a
        // smaller count never lowers done_.
        done_ = std::max(done_, int64_t(values) / sliceVoxels_);
    }
    changed_.notify_all();
}

void SliceProgress::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void SliceProgress::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool SliceProgress::waitForStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ || ended_ || cancelled_; });
    // Cancel wins even when the read has already started.
    return started_ && !cancelled_;
}

Scan SliceProgress::view() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Scan scan;
    scan.image = view_;
    return scan;
}

bool SliceProgress::waitForSlices(int64_t slices) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (started_ && done_ >= slices) || ended_ || cancelled_; });
    // Returns false if cancelled, even when the slices are already there.
    return started_ && done_ >= slices && !cancelled_;
}

int64_t SliceProgress::slicesDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}
