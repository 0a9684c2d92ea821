// Stored voxel values of the usual scalar types converted to a scan's int16 HU in one pass, by
// the rules of ITK's readers: the value as float (a scaled value summed in double and rounded to
// float), then huFromFloat.
#pragma once

#include <cstddef>
#include <cstdint>

enum class StoredType { UInt8, Int8, UInt16, Int16, Int32, Float32, Float64 };

int storedTypeBytes(StoredType type);

struct StoredValues {
    StoredType type = StoredType::Int16;
    bool swapped = false;          // in the other byte order than this machine's
    bool nonFiniteAsZero = false;  // float values that are not finite read as 0 (NIfTI's library)
    // value * slope + intercept, in double (an integer made float first, as ITK's NIfTI reader
    // does), when scaled.
    bool scaled = false;
    double slope = 1.0, intercept = 0.0;
};

// Converts `count` values at `in` into HU at `out`, in order. `out` may lie over `in` when no
// value is overwritten before it is read: out at or before in for values at least two bytes wide,
// or in - out >= count bytes for one-byte values.
// A block of values at a time, in loops the compiler vectorises.
void storedValuesToHu(const StoredValues& values, const uint8_t* in, int16_t* out, size_t count);

// The same value by value through huFromFloat: the plain twin the fast one must equal.
void storedValuesToHuPlain(const StoredValues& values, const uint8_t* in, int16_t* out,
                           size_t count);
