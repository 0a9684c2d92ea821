/*
 * Prints a run's closing lines; elapsed milliseconds are divided by 3600000, so 5400000 prints
 * 1.50 hours.
 */
#include "trainer/session.h"

#include <cstdio>

void printSessionEnd(int64_t elapsedMilliseconds, std::FILE* console) {
    std::fprintf(console, "\nended session ZIZ0\n");
    std::fprintf(console, "took %.2f hours\n",
                 static_cast<double>(elapsedMilliseconds) / 3600000.0);
}
