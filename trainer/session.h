// The closing lines of a trainer run.
#pragma once

#include <cstdint>

// Prints the end-of-session line and the elapsed time in hours.
void printSessionEnd(int64_t elapsedMilliseconds);
