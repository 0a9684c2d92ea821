// Splitting a loop over the machine's hardware threads.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/threads.h"

using platform::workerCount;

// Start of part k when [0, count) is cut into `parts` nearly equal parts.
inline int64_t partStart(int64_t count, int parts, int k) {
    return count * k / parts;
}

// Runs work(0) ... work(parts - 1) at the same time, part 0 on the calling
// thread, and returns when all are done. work must not throw.
template <typename Work>
void runParts(int parts, const Work& work) {
    std::vector<std::thread> threads;
    threads.reserve(parts > 1 ? parts - 1 : 0);
    for (int k = 1; k < parts; ++k)
        threads.emplace_back([&work, k] { work(k); });
    work(0);
    for (std::thread& t : threads)
        t.join();
}
