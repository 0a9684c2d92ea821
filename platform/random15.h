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
    // Moves the state on by n values without drawing them: the state after n
    // calls of next(), by composing the step's affine map by squaring.
    void skip(uint64_t n) {
        uint32_t mul = 214013u, add = 2531011u;  // the map of 1, 2, 4, ... steps
        for (; n != 0; n >>= 1) {
            if (n & 1u) state = state * mul + add;
            add = add * mul + add;
            mul = mul * mul;
        }
    }
};

// Process-wide generator, as the C runtime's srand/rand. Starts as if seeded with 1.
void srand(uint32_t seed);
int rand();
// The process-wide generator's state: a copy drawn from can be handed back with srand.
uint32_t randState();

}  // namespace platform
