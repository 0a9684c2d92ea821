// Splitting a loop over the machine's hardware threads. Used by the kernels
// compiled once per instruction-set level, so it lives in their namespace.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/kernel_target.h"

namespace LANDMARK_KERNEL_NS {

// Threads to use when `requested` are asked for: 0 means one per hardware thread.
inline int workerCount(int requested) {
    if (requested > 0) return requested;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

// Start of part k when [0, count) is cut into `parts` nearly equal parts.
inline int64_t partStart(int64_t count, int parts, int k) {
    return count * k / parts;
}

// Runs work(0) ... work(parts - 1) at the same time, part 0 on the calling
// thread, and returns when all are done. work must not throw.
template <typename Work>
void runParts(int parts, const Work& work) {
    std::vector<std::thread, KernelAllocator<std::thread>> threads;
    threads.reserve(parts > 1 ? parts - 1 : 0);
    for (int k = 1; k < parts; ++k)
        threads.emplace_back([&work, k] { work(k); });
    work(0);
    for (std::thread& t : threads)
        t.join();
}

}  // namespace LANDMARK_KERNEL_NS
