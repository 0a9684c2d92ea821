// The closing lines of a trainer run.
#pragma once

#include <cstdint>
#include <cstdio>

// Prints the end-of-session line and the elapsed time in hours to console.
void printSessionEnd(int64_t elapsedMilliseconds, std::FILE* console = stdout);
