/*
 * Prepares at most one upcoming scan on a background thread so that take() can hand it over ready.
 * start() runs the thread against a heap Pending owned through pending_, and take() and the
 * destructor join that thread before the Pending is freed. If no thread can be created, nothing is
 * pending and the scan is prepared on the calling thread when taken.
 */
#include "locator/read_ahead.h"

#include <new>
#include <system_error>
#include <thread>

struct ReadAhead::Pending {
    std::string path;
    PreparedScan prepared;
    std::thread thread;
};

ReadAhead::ReadAhead(const ModelGrid& grid, bool enabled, MemoryBudget* budget)
    : grid_(grid), enabled_(enabled), budget_(budget) {}

ReadAhead::~ReadAhead() {
    if (pending_ && pending_->thread.joinable()) pending_->thread.join();
}

bool ReadAhead::start(const std::string& path) {
    if (!enabled_ || pending_) return false;
    auto pending = std::make_unique<Pending>();
    pending->path = path;
    Pending* p = pending.get();
    try {
        // p points at the heap object itself, so moving the unique_ptr into pending_ afterwards
        // leaves the worker's pointer valid.
        p->thread = std::thread([p, this] {
            try {
                p->prepared = prepareScan(grid_, p->path, budget_, true);
            } catch (const std::bad_alloc&) {  // a thread must let nothing escape
                p->prepared.error = "out of memory while reading ahead";
            }
        });
    } catch (const std::system_error&) {
        return false;  // no thread: the scan is prepared when taken
    }
    pending_ = std::move(pending);
    return true;
}

PreparedScan ReadAhead::take(const std::string& path) {
    if (pending_) {
        std::unique_ptr<Pending> pending = std::move(pending_);
        pending->thread.join();
        // A prepared scan for another path, or one that waited for its turn, is discarded and the
        // scan is prepared again here.
        if (pending->path == path && !pending->prepared.waitedForTurn)
            return std::move(pending->prepared);
    }
    return prepareScan(grid_, path, budget_, false);
}
