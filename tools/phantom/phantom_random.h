// The phantom's own generator: splitmix64 seeding a xoshiro256** state, with
// the distributions written out here so results never depend on the standard
// library's distribution algorithms.
#pragma once

#include <cstdint>

namespace phantom {

inline uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Stateless mix of one 64-bit value, for per-voxel noise that does not depend
// on the order in which voxels are visited.
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rng {
    uint64_t s[4];

    explicit Rng(uint64_t seed) {
        uint64_t sm = seed;
        for (uint64_t& word : s)
            word = splitmix64(sm);
    }

    uint64_t next() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

    // Uniform in [0, 1) with 53 random bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // Uniform integer in [lo, hi] (inclusive); the range is small, so the
    // modulo bias of a 64-bit draw is negligible.
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // Sum of four uniforms, centred and scaled to unit variance: a smooth,
    // bounded bell shape that needs no library function.
    double bell() { return (unit() + unit() + unit() + unit() - 2.0) * 1.7320508075688772; }

  private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

}  // namespace phantom
