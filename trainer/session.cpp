#include "trainer/session.h"

#include <cstdio>

void printSessionEnd(int64_t elapsedMilliseconds) {
    std::printf("\nended session ZIZ0\n");
    std::printf("took %.2f hours\n", static_cast<double>(elapsedMilliseconds) / 3600000.0);
}
