/*
 * Holds the single process-wide Random15 behind srand, rand and randState, starting from state 1.
 */
#include "platform/random15.h"

namespace platform {

namespace {
Random15 processGenerator;
}

void srand(uint32_t seed) {
    processGenerator.seed(seed);
}

int rand() {
    return processGenerator.next();
}

uint32_t randState() {
    return processGenerator.state;
}

}  // namespace platform
