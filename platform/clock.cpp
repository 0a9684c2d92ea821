/*
 * Reads std::time for calendar seconds, keeps its low 32 bits as a seed, and reads
 * CLOCK_MONOTONIC, truncated to whole milliseconds, for elapsed time.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

int64_t calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

uint32_t clockSeed() {
    return static_cast<uint32_t>(static_cast<uint64_t>(calendarSeconds()));
}

int64_t elapsedMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
