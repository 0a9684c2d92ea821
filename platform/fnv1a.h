// FNV-1a, 64 bits: the hash of scan ids (which shard takes a scan, each scan's
// seed) and the fingerprint of a model's files. Fed in pieces, it gives the
// same value as over the whole run of bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint64_t kFnv1aOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnv1aPrime = 1099511628211ull;

// h carried on over `size` more bytes; start with kFnv1aOffsetBasis.
inline uint64_t fnv1a(uint64_t h, const void* bytes, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnv1aPrime;
    }
    return h;
}

}  // namespace platform
