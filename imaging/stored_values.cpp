#include "imaging/stored_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/hu_from_float.h"

namespace {

template <class T>
T storedValue(const uint8_t* p, bool swapped) {
    using Bits = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t,
                           std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    Bits bits;
    std::memcpy(&bits, p, sizeof bits);
    if constexpr (sizeof(T) == 2) {
        if (swapped) bits = uint16_t(bits << 8 | bits >> 8);
    } else if constexpr (sizeof(T) == 4) {
        if (swapped) bits = __builtin_bswap32(bits);
    } else if constexpr (sizeof(T) == 8) {
        if (swapped) bits = __builtin_bswap64(bits);
    }
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A double as float, as a cast makes it; beyond 1e30 (where the cast could leave float's range)
// it becomes +-1e30, which clamps to the same HU.
float narrowed(double v) {
    if (v > 1e30) return 1e30f;
    if (v < -1e30) return -1e30f;
    return static_cast<float>(v);
}

template <class T, bool kScaled, bool kFiniteOnly>
void toHu(const uint8_t* in, int16_t* out, size_t count, bool swapped, double slope,
          double intercept) {
    for (size_t n = 0; n < count; ++n) {
        T x = storedValue<T>(in + n * sizeof(T), swapped);
        int16_t hu;
        if constexpr (kFiniteOnly && std::is_floating_point_v<T>) {
            if (!std::isfinite(x)) x = 0;
        }
        if constexpr (kScaled) {
            const double v = std::is_integral_v<T> ? double(float(x)) : double(x);
            double sum = v * slope;
            sum += intercept;
            hu = huFromFloat(narrowed(sum));
        } else if constexpr (std::is_integral_v<T>) {
            // Exact as float up to HU's range; beyond it float and clamp agree.
            hu = int16_t(std::min<int64_t>(std::max<int64_t>(x, -32768), 32767));
        } else {
            hu = huFromFloat(narrowed(double(x)));
        }
        out[n] = hu;
    }
}

// huFromFloat without a call into libm, for every float the same value (a test holds them equal),
// in a form the compiler vectorises: the value clamped to int16's range, then rounded half away
// from zero (c - trunc(c) is exact for |c| < 2^15).
inline int16_t huFromFloatInline(float v) {
    const bool number = v == v;
    float c = v < -32768.0f ? -32768.0f : v;
    c = c > 32767.0f ? 32767.0f : c;
    c = number ? c : 0.0f;
    int32_t t = int32_t(c);
    const float fraction = c - float(t);
    t += int32_t(fraction >= 0.5f) - int32_t(fraction <= -0.5f);
    return number ? int16_t(t) : int16_t(-1000);
}

// huFromFloatInline over n values. GCC keeps the float comparisons of a loop as branches (they
// might trap), so the loop is written with SSE2's instructions, which every x86-64 has: the same
// operations, four values at a time.
void huFromFloats(const float* value, int16_t* hu, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f), minusHalf = _mm_set1_ps(-0.5f);
    const __m128i air = _mm_set1_epi32(-1000);
    auto four = [&](const float* v) {
        const __m128 x = _mm_loadu_ps(v);
        const __m128i number = _mm_castps_si128(_mm_cmpord_ps(x, x));
        // max and min give their second operand for a NaN, which is replaced below.
        const __m128 c = _mm_min_ps(_mm_max_ps(x, lo), hi);
        __m128i t = _mm_cvttps_epi32(c);
        const __m128 fraction = _mm_sub_ps(c, _mm_cvtepi32_ps(t));
        // A true comparison is -1: subtracting it adds one.
        t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
        t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmple_ps(fraction, minusHalf)));
        return _mm_or_si128(_mm_and_si128(number, t), _mm_andnot_si128(number, air));
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(four(value + i), four(value + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hu + i), packed);
    }
#endif
    for (; i < n; ++i)
        hu[i] = huFromFloatInline(value[i]);
}

// The first values of `n` doubles made float as the loop below makes them (finite only, scaled,
// narrowed), two at a time with SSE2's instructions; returns how many it made.
template <bool kScaled, bool kFiniteOnly>
size_t doublesToFloats(const double* stored, float* value, size_t n, double slope,
                       double intercept) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), big = _mm_set1_pd(1e30), small = _mm_set1_pd(-1e30);
    const __m128d times = _mm_set1_pd(slope), plus = _mm_set1_pd(intercept);
    for (; i + 2 <= n; i += 2) {
        __m128d d = _mm_loadu_pd(stored + i);
        if constexpr (kFiniteOnly) d = _mm_and_pd(_mm_cmpeq_pd(_mm_sub_pd(d, d), zero), d);
        if constexpr (kScaled) d = _mm_add_pd(_mm_mul_pd(d, times), plus);
        // min(a, b) is a < b ? a : b, max(a, b) a > b ? a : b: a NaN passes as d.
        d = _mm_max_pd(small, _mm_min_pd(big, d));
        const __m128 f = _mm_cvtpd_ps(d);
        _mm_storel_pi(reinterpret_cast<__m64*>(value + i), f);
    }
#else
    (void)stored, (void)value, (void)n, (void)slope, (void)intercept;
#endif
    return i;
}

// The loop above, a block at a time: the block's stored values are copied out first (so `out`
// may lie over `in` as above), made float by the same operations, and rounded by
// huFromFloatInline; the compiler vectorises each step.
template <class T, bool kScaled, bool kFiniteOnly>
void toHuByBlocks(const uint8_t* in, int16_t* out, size_t count, bool swapped, double slope,
                  double intercept) {
    constexpr size_t kBlock = 512;
    T stored[kBlock];
    float value[kBlock];
    int16_t hu[kBlock];
    for (size_t at = 0; at < count; at += kBlock) {
        const size_t n = std::min(kBlock, count - at);
        std::memcpy(stored, in + at * sizeof(T), n * sizeof(T));
        if (swapped && sizeof(T) > 1)
            for (size_t i = 0; i < n; ++i)
                stored[i] = storedValue<T>(reinterpret_cast<const uint8_t*>(stored + i), true);
        if constexpr (!kScaled && std::is_integral_v<T>) {
            for (size_t i = 0; i < n; ++i)
                hu[i] = int16_t(
                    std::min<int32_t>(std::max<int32_t>(int32_t(stored[i]), -32768), 32767));
        } else {
            // Selects instead of branches and calls: x - x is 0 exactly when x is finite, and
            // a NaN passes both of narrowed's comparisons.
            size_t i = 0;
            if constexpr (std::is_same_v<T, double>)
                i = doublesToFloats<kScaled, kFiniteOnly>(stored, value, n, slope, intercept);
            for (; i < n; ++i) {
                T x = stored[i];
                if constexpr (kFiniteOnly && std::is_floating_point_v<T>)
                    x = x - x == T(0) ? x : T(0);
                double d;
                if constexpr (kScaled) {
                    d = std::is_integral_v<T> ? double(float(x)) : double(x);
                    d = d * slope;
                    d += intercept;
                } else {
                    d = double(x);
                }
                if constexpr (std::is_same_v<T, float> && !kScaled) {
                    // A float is its own narrowing, up to values beyond 1e30 that clamp alike.
                    value[i] = x;
                } else {
                    d = d > 1e30 ? 1e30 : d;
                    d = d < -1e30 ? -1e30 : d;
                    value[i] = float(d);
                }
            }
            huFromFloats(value, hu, n);
        }
        std::memcpy(out + at, hu, n * sizeof(int16_t));
    }
}

template <class T, bool kFast>
void toHu(const StoredValues& v, const uint8_t* in, int16_t* out, size_t count) {
    if constexpr (kFast) {
        if (v.scaled && v.nonFiniteAsZero)
            toHuByBlocks<T, true, true>(in, out, count, v.swapped, v.slope, v.intercept);
        else if (v.scaled)
            toHuByBlocks<T, true, false>(in, out, count, v.swapped, v.slope, v.intercept);
        else if (v.nonFiniteAsZero)
            toHuByBlocks<T, false, true>(in, out, count, v.swapped, v.slope, v.intercept);
        else
            toHuByBlocks<T, false, false>(in, out, count, v.swapped, v.slope, v.intercept);
        return;
    }
    if (v.scaled && v.nonFiniteAsZero)
        toHu<T, true, true>(in, out, count, v.swapped, v.slope, v.intercept);
    else if (v.scaled)
        toHu<T, true, false>(in, out, count, v.swapped, v.slope, v.intercept);
    else if (v.nonFiniteAsZero)
        toHu<T, false, true>(in, out, count, v.swapped, v.slope, v.intercept);
    else
        toHu<T, false, false>(in, out, count, v.swapped, v.slope, v.intercept);
}

template <bool kFast>
void convert(const StoredValues& v, const uint8_t* in, int16_t* out, size_t count) {
    switch (v.type) {
        case StoredType::UInt8:
            return toHu<uint8_t, kFast>(v, in, out, count);
        case StoredType::Int8:
            return toHu<int8_t, kFast>(v, in, out, count);
        case StoredType::UInt16:
            return toHu<uint16_t, kFast>(v, in, out, count);
        case StoredType::Int16:
            return toHu<int16_t, kFast>(v, in, out, count);
        case StoredType::Int32:
            return toHu<int32_t, kFast>(v, in, out, count);
        case StoredType::Float32:
            return toHu<float, kFast>(v, in, out, count);
        case StoredType::Float64:
            return toHu<double, kFast>(v, in, out, count);
    }
}

}  // namespace

int storedTypeBytes(StoredType type) {
    switch (type) {
        case StoredType::UInt8:
        case StoredType::Int8:
            return 1;
        case StoredType::UInt16:
        case StoredType::Int16:
            return 2;
        case StoredType::Int32:
        case StoredType::Float32:
            return 4;
        case StoredType::Float64:
            return 8;
    }
    return 0;
}

void storedValuesToHu(const StoredValues& v, const uint8_t* in, int16_t* out, size_t count) {
    convert<true>(v, in, out, count);
}

void storedValuesToHuPlain(const StoredValues& v, const uint8_t* in, int16_t* out, size_t count) {
    convert<false>(v, in, out, count);
}
