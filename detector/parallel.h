// Splitting a loop over the machine's hardware threads. Used by the kernels
// compiled once per instruction-set level, so it lives in their namespace.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/kernel_target.h"
#include "platform/threads.h"

// Calls run(context, k) for k = 0 .. parts - 1 at the same time, k = 0 on the
// calling thread; returns when all are done.
void runPartsOnThreads(int parts, void (*run)(const void* context, int k), const void* context);

namespace LANDMARK_KERNEL_NS {

using ::platform::workerCount;

// Start of part k when [0, count) is cut into `parts` nearly equal parts.
inline int64_t partStart(int64_t count, int parts, int k) {
    return count * k / parts;
}

// Runs work(0) ... work(parts - 1) at the same time, part 0 on the calling
// thread, and returns when all are done. work must not throw. The threads are
// started by parallel.cpp, compiled for the baseline level: std::thread's
// inline code must not be instantiated by a kernel of a higher level.
template <typename Work>
void runParts(int parts, const Work& work) {
    struct Call {
        static void run(const void* context, int k) { (*static_cast<const Work*>(context))(k); }
    };
    runPartsOnThreads(parts, &Call::run, &work);
}

}  // namespace LANDMARK_KERNEL_NS
