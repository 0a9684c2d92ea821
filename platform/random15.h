// The 15-bit linear congruential generator that the programs' file formats
// and seeds were made with: values 0..32767, one process-wide sequence.
#pragma once

#include <cstdint>

namespace platform {

constexpr int kRandMax = 32767;

// One generator's state; the process-wide one below is an instance of it.
struct Random15 {
    uint32_t state = 1;

    void seed(uint32_t s) { state = s; }
    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

// Process-wide generator, as the C runtime's srand/rand. Starts as if seeded with 1.
void srand(uint32_t seed);
int rand();

}  // namespace platform
