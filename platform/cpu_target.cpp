/*
 * Maps each CpuTarget to its name and -march string, and tests whether the build included a level
 * and whether this CPU runs it. activeCpuTarget combines those two tests into a usable mask and
 * passes it with LANDMARK_CPU_TARGET to chooseCpuTarget. The result is cached in a function-local
 * static, so the environment and CPU are read only on the first call.
 */
#include "platform/cpu_target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Bit k set: the kernels were compiled for CpuTarget(k). Set by the build.
#ifndef LANDMARK_COMPILED_CPU_TARGETS
#define LANDMARK_COMPILED_CPU_TARGETS 1
#endif

namespace platform {

namespace {

struct TargetInfo {
    const char* name;
    const char* arch;
};

// Indexed by the CpuTarget value, so the order must follow the enum.
constexpr TargetInfo kInfo[kCpuTargetCount] = {
    {"baseline", "x86-64"}, {"v2", "x86-64-v2"}, {"v3", "x86-64-v3"}, {"v4", "x86-64-v4"}};

int indexOf(CpuTarget target) {
    const int k = static_cast<int>(target);
    // An out-of-range value falls back to index 0, baseline.
    return k >= 0 && k < kCpuTargetCount ? k : 0;
}

}  // namespace

const char* cpuTargetName(CpuTarget target) {
    return kInfo[indexOf(target)].name;
}

const char* cpuTargetArch(CpuTarget target) {
    return kInfo[indexOf(target)].arch;
}

bool cpuTargetCompiled(CpuTarget target) {
    // baseline counts as compiled even when bit 0 is clear.
    return ((LANDMARK_COMPILED_CPU_TARGETS >> indexOf(target)) & 1) != 0 ||
           target == CpuTarget::baseline;
}

// The feature lists of the x86-64 psABI levels, as GCC's -march names them.
bool cpuTargetSupported(CpuTarget target) {
#if defined(__x86_64__) && defined(__GNUC__)
    // This fills in the CPU feature data that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    switch (target) {
        case CpuTarget::baseline:
            return true;
#if defined(__clang__)
        // Clang (the fuzz build) knows no level names: each level's features
        // that it can test, which no CPU has without the rest of its level.
        case CpuTarget::v2:
            return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("ssse3") &&
                   __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
        case CpuTarget::v3:
            // Each level requires the one below it, so the v4 check also covers the v2 and v3
            // features.
            return cpuTargetSupported(CpuTarget::v2) && __builtin_cpu_supports("avx") &&
                   __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
        case CpuTarget::v4:
            return cpuTargetSupported(CpuTarget::v3) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
        case CpuTarget::v2:
            return __builtin_cpu_supports("x86-64-v2");
        case CpuTarget::v3:
            return __builtin_cpu_supports("x86-64-v3");
        case CpuTarget::v4:
            return __builtin_cpu_supports("x86-64-v4");
#endif
    }
    // Reached only for a value outside the enum.
    return false;
#else
    // Without x86-64 and a GNU-compatible compiler, only baseline is reported as runnable.
    return target == CpuTarget::baseline;
#endif
}

CpuTargetChoice chooseCpuTarget(const char* request, const bool (&usable)[kCpuTargetCount]) {
    CpuTargetChoice choice;
    if (request == nullptr || request[0] == '\0') {
        // The enum ascends, so the last usable index is the highest usable level. If none is
        // usable, the default baseline stays.
        for (int k = 0; k < kCpuTargetCount; ++k)
            if (usable[k]) choice.target = kAllCpuTargets[k];
        return choice;
    }
    for (int k = 0; k < kCpuTargetCount; ++k) {
        // The request must match a short name exactly and with the same case, so "x86-64-v3" or
        // "V3" is reported as unknown.
        if (std::strcmp(request, kInfo[k].name) != 0) continue;
        if (!usable[k]) {
            choice.error = std::string("LANDMARK_CPU_TARGET=") + request + ": " + kInfo[k].arch +
                           " is not compiled in or not supported by this CPU";
            return choice;
        }
        choice.target = kAllCpuTargets[k];
        return choice;
    }
    choice.error = std::string("LANDMARK_CPU_TARGET=") + request +
                   ": unknown target (expected baseline, v2, v3 or v4)";
    return choice;
}

CpuTarget activeCpuTarget() {
    // A local static is initialised once, even with concurrent first calls, so later changes to
    // the environment variable have no effect.
    static const CpuTarget active = [] {
        bool usable[kCpuTargetCount];
        for (int k = 0; k < kCpuTargetCount; ++k)
            usable[k] =
                cpuTargetCompiled(kAllCpuTargets[k]) && cpuTargetSupported(kAllCpuTargets[k]);
        const CpuTargetChoice choice = chooseCpuTarget(std::getenv("LANDMARK_CPU_TARGET"), usable);
        if (!choice.error.empty()) {
            std::fprintf(stderr, "%s\n", choice.error.c_str());
            // Exits with status 2 rather than falling back to another level.
            std::exit(2);
        }
        return choice.target;
    }();
    return active;
}

}  // namespace platform
