// How many threads a parallel loop uses.
#pragma once

#include <thread>

namespace platform {

// Threads to use when `requested` are asked for: 0 (or less) means one per
// hardware thread, and at least one when the machine does not say.
inline int workerCount(int requested = 0) {
    if (requested > 0) return requested;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace platform
