// Support for kernels compiled once per CpuTarget (cmake/kernel_targets.cmake).
// Each compilation puts the kernel's code into its own namespace,
// LANDMARK_KERNEL_NS (kernel_baseline, kernel_v2, kernel_v3, kernel_v4), so the
// copies never meet at link time; the baseline compilation, which also has
// LANDMARK_KERNEL_DISPATCH, adds the table of all copies and the public entry
// points that call the copy of activeCpuTarget().
//
// Code of a higher level must never run on a CPU without it, so nothing with
// external linkage outside LANDMARK_KERNEL_NS may be defined by such a
// compilation: no inline function or template instantiation that another
// object file could share (std::vector<float>, std::sort over float*, ...).
// Containers take KernelAllocator, algorithms a comparator of the namespace;
// a test checks the object files.
#pragma once

#include <cstddef>
#include <new>

#include "platform/cpu_target.h"

#ifndef LANDMARK_KERNEL_NS
#define LANDMARK_KERNEL_NS kernel_baseline
#endif

#ifndef LANDMARK_COMPILED_CPU_TARGETS
#define LANDMARK_COMPILED_CPU_TARGETS 1
#endif

// Declares one entry point (a declaration without its semicolon) in the
// namespace of every level.
#define LANDMARK_KERNEL_DECLARE(...) \
    namespace kernel_baseline {      \
    __VA_ARGS__;                     \
    }                                \
    namespace kernel_v2 {            \
    __VA_ARGS__;                     \
    }                                \
    namespace kernel_v3 {            \
    __VA_ARGS__;                     \
    }                                \
    namespace kernel_v4 {            \
    __VA_ARGS__;                     \
    }

#if (LANDMARK_COMPILED_CPU_TARGETS >> 1) & 1
#define LANDMARK_KERNEL_ENTRY_V2(name) &kernel_v2::name
#else
#define LANDMARK_KERNEL_ENTRY_V2(name) nullptr
#endif
#if (LANDMARK_COMPILED_CPU_TARGETS >> 2) & 1
#define LANDMARK_KERNEL_ENTRY_V3(name) &kernel_v3::name
#else
#define LANDMARK_KERNEL_ENTRY_V3(name) nullptr
#endif
#if (LANDMARK_COMPILED_CPU_TARGETS >> 3) & 1
#define LANDMARK_KERNEL_ENTRY_V4(name) &kernel_v4::name
#else
#define LANDMARK_KERNEL_ENTRY_V4(name) nullptr
#endif

// The copies of one entry point or object, indexed by CpuTarget; null for a
// level not compiled.
#define LANDMARK_KERNEL_TABLE(name)                                                             \
    {                                                                                           \
        &kernel_baseline::name, LANDMARK_KERNEL_ENTRY_V2(name), LANDMARK_KERNEL_ENTRY_V3(name), \
            LANDMARK_KERNEL_ENTRY_V4(name)                                                      \
    }

namespace LANDMARK_KERNEL_NS {

// std::allocator's behaviour under a type of this compilation's namespace:
// containers using it are instantiated apart from everyone else's.
template <typename T>
struct KernelAllocator {
    using value_type = T;
    KernelAllocator() = default;
    template <typename U>
    KernelAllocator(const KernelAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p); }
    template <typename U>
    bool operator==(const KernelAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const KernelAllocator<U>&) const {
        return false;
    }
};

}  // namespace LANDMARK_KERNEL_NS
