// The normalisation's sum of squares without its serial chain of additions,
// giving the plain chain's value bit for bit.
//
// Why the bits are the same: every term (v - mean)^2 is at least 0, so the
// running sum s never falls. While s stays within one binade [2^(e-1), 2^e),
// every representable value there is a whole multiple of u = 2^(e-53), and one
// rounded addition s + a gives s + u * R(a / u), with R rounding to the nearest
// whole number, as long as the result stays below 2^e and a / u does not end
// in exactly one half (a tie, which rounds by the parity of s). So a run of
// terms adds, in whole units of u, the sum of their rounded values: integer
// additions, exact in any order. A block of terms is taken this way when none
// of them is a tie and the sum stays in the binade; otherwise it runs through
// the plain chain. The rounded values depend on the raw value and the binade
// only, and are tabulated once per binade.
#include <cmath>
#include <cstdint>
#include <vector>

#include "detector/normalize.h"

namespace {

constexpr int32_t kBlock = 1024;
// A rounded value that can never be taken: alone it leaves the binade. 1024
// of them still fit in 64 bits.
constexpr uint64_t kNotTaken = uint64_t{1} << 53;
constexpr uint64_t kBinadeEnd = uint64_t{1} << 53;

// a in units of 2^(exponent - 53) rounded to the nearest whole number, or kNotTaken when that
// is a tie or reaches 2^52 (too large to stay in a binade).
uint64_t roundedUnits(double a, int exponent) {
    const double q = std::ldexp(a, 53 - exponent);
    if (!(q < 4503599627370496.0)) return kNotTaken;  // 2^52, and infinities
    const double whole = std::floor(q);               // exact below 2^52
    const double frac = q - whole;                    // exact
    if (frac == 0.5) return kNotTaken;
    return static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
}

// The rounded values of n terms, at most 2^63. Four independent chains of
// scalar loads: GCC's vectorisation of the table lookups (emulated gathers)
// runs at half their speed.
__attribute__((optimize("no-tree-vectorize"))) uint64_t sumOfUnits(const int16_t* raw, int32_t n,
                                                                   const uint64_t* units,
                                                                   int32_t lo) {
    uint64_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        sum0 += units[raw[i] - lo];
        sum1 += units[raw[i + 1] - lo];
        sum2 += units[raw[i + 2] - lo];
        sum3 += units[raw[i + 3] - lo];
    }
    for (; i < n; ++i)
        sum0 += units[raw[i] - lo];
    return (sum0 + sum1) + (sum2 + sum3);
}

}  // namespace

double normalizeSumOfSquaresBlocked(const int16_t* raw, int32_t count, double mean, int32_t lo,
                                    int32_t hi) {
    if (count <= 0 || lo > hi) return 0.0;
    const size_t values = static_cast<size_t>(hi - lo + 1);
    // Each term as the plain loop forms it.
    std::vector<double> square(values);
    for (int32_t v = lo; v <= hi; ++v) {
        const double d = v - mean;
        square[static_cast<size_t>(v - lo)] = d * d;
    }

    std::vector<uint64_t> units(values);
    int tableExponent = 0;
    bool tabulated = false;

    double s = 0.0;
    for (int32_t begin = 0; begin < count;) {
        const int32_t end = count - begin > kBlock ? begin + kBlock : count;
        if (std::isnormal(s)) {
            int e = 0;
            std::frexp(s, &e);  // s in [2^(e-1), 2^e)
            if (!tabulated || e != tableExponent) {
                for (size_t k = 0; k < values; ++k)
                    units[k] = roundedUnits(square[k], e);
                tableExponent = e;
                tabulated = true;
            }
            // s in units of u: a whole number in [2^52, 2^53).
            const uint64_t start = static_cast<uint64_t>(std::ldexp(s, 53 - e));
            const uint64_t sum = sumOfUnits(raw + begin, end - begin, units.data(), lo);
            if (sum < kBinadeEnd - start) {
                s = std::ldexp(static_cast<double>(start + sum), e - 53);
                begin = end;
                continue;
            }
        }
        for (int32_t i = begin; i < end; ++i)
            s += square[static_cast<size_t>(raw[i] - lo)];
        begin = end;
    }
    return s;
}
