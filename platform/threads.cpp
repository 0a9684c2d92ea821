/*
 * Resolves worker counts in order: an explicit request, then this thread's ThreadWorkerCount
 * override, then the process-wide default, then the CPUs in the affinity mask.
 */
#include "platform/threads.h"

#include <sched.h>

#include <atomic>
#include <thread>

namespace platform {

namespace {

std::atomic<int> chosenDefault{0};
// Per thread, so an override leaves other threads alone; the destructor restores the saved value,
// so overrides nest.
thread_local int threadDefault = 0;

int availableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace

int workerCount(int requested) {
    if (requested > 0) return requested;
    if (threadDefault > 0) return threadDefault;
    const int chosen = chosenDefault.load();
    return chosen > 0 ? chosen : availableCpus();
}

void setDefaultWorkerCount(int n) {
    chosenDefault.store(n > 0 ? n : 0);
}

ThreadWorkerCount::ThreadWorkerCount(int n) : before_(threadDefault) {
    threadDefault = n > 0 ? n : 0;
}

ThreadWorkerCount::~ThreadWorkerCount() {
    threadDefault = before_;
}

}  // namespace platform
