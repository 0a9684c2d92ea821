// Calendar and elapsed time, read from the system clocks so that a frozen
// clock (faketime) makes runs reproducible.
#pragma once

#include <cstdint>

namespace platform {

// Calendar time in whole seconds since the epoch.
int64_t calendarSeconds();

// The calendar seconds reduced to their low 32 bits: the programs' seed.
uint32_t clockSeed();

// Milliseconds elapsed on a monotonic clock since an arbitrary fixed point;
// only differences of two readings mean anything.
int64_t elapsedMilliseconds();

}  // namespace platform
