#include "imaging/stored_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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

template <class T>
void toHu(const StoredValues& v, const uint8_t* in, int16_t* out, size_t count) {
    if (v.scaled && v.nonFiniteAsZero)
        toHu<T, true, true>(in, out, count, v.swapped, v.slope, v.intercept);
    else if (v.scaled)
        toHu<T, true, false>(in, out, count, v.swapped, v.slope, v.intercept);
    else if (v.nonFiniteAsZero)
        toHu<T, false, true>(in, out, count, v.swapped, v.slope, v.intercept);
    else
        toHu<T, false, false>(in, out, count, v.swapped, v.slope, v.intercept);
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
    switch (v.type) {
        case StoredType::UInt8:
            return toHu<uint8_t>(v, in, out, count);
        case StoredType::Int8:
            return toHu<int8_t>(v, in, out, count);
        case StoredType::UInt16:
            return toHu<uint16_t>(v, in, out, count);
        case StoredType::Int16:
            return toHu<int16_t>(v, in, out, count);
        case StoredType::Int32:
            return toHu<int32_t>(v, in, out, count);
        case StoredType::Float32:
            return toHu<float>(v, in, out, count);
        case StoredType::Float64:
            return toHu<double>(v, in, out, count);
    }
}
