/*
 * Starts one std::thread for each part from 1 up, runs part 0 on the caller, then joins every
 * started thread before returning.
 */
#include "detector/parallel.h"

#include <thread>
#include <vector>

void runPartsOnThreads(int parts, void (*run)(const void* context, int k), const void* context) {
    std::vector<std::thread> threads;
    threads.reserve(parts > 1 ? static_cast<size_t>(parts - 1) : 0);
    for (int k = 1; k < parts; ++k)
        threads.emplace_back([run, context, k] { run(context, k); });
    run(context, 0);
    for (std::thread& t : threads)
        t.join();
}
