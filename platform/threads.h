// How many threads a parallel loop uses, and running a loop's parts on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Threads to use when `requested` are asked for: 0 (or less) means the
// default, which is the number of CPUs this process may run on (its affinity
// mask, as a batch system's CPU binding sets it), unless setDefaultWorkerCount
// lowered it; at least one.
int workerCount(int requested = 0);

// Sets the default of workerCount (n > 0), e.g. to the CPUs a batch system
// granted the task; 0 restores the CPUs of the affinity mask.
void setDefaultWorkerCount(int n);

// While it lives, workerCount's default on the thread that made it is `n` (> 0): a thread that
// works beside another stage (resampling while the scan is still being read) keeps its loops to
// itself.
class ThreadWorkerCount {
  public:
    explicit ThreadWorkerCount(int n);
    ~ThreadWorkerCount();
    ThreadWorkerCount(const ThreadWorkerCount&) = delete;
    ThreadWorkerCount& operator=(const ThreadWorkerCount&) = delete;

  private:
    int before_;
};

// The parts a loop over `count` items is cut into: one per worker, no more than items.
inline int partsFor(int64_t count) {
    return int(std::min<int64_t>(workerCount(), std::max<int64_t>(count, 1)));
}

// Runs work(part, begin, end) over [0, count) cut into `parts` nearly equal parts at the same
// time, part 0 on the calling thread; a part whose thread cannot be had runs there too. Returns
// when all are done. work must not throw.
template <typename Work>
void runOverParts(int parts, int64_t count, const Work& work) {
    std::vector<std::thread> threads;
    for (int p = 1; p < parts; ++p) {
        const int64_t begin = count * p / parts, end = count * (p + 1) / parts;
        try {
            threads.emplace_back([&work, p, begin, end] { work(p, begin, end); });
        } catch (const std::system_error&) {
            work(p, begin, end);
        }
    }
    work(0, 0, count / parts);
    for (std::thread& t : threads)
        t.join();
}

}  // namespace platform
