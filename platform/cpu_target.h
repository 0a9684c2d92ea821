// The x86-64 instruction-set levels the hot kernels are compiled for, and the
// one this process runs: the best level that is both compiled and supported by
// the CPU, unless the environment variable LANDMARK_CPU_TARGET names another.
#pragma once

#include <string>

namespace platform {

// In ascending order: each level holds every instruction of the ones before.
enum class CpuTarget { baseline = 0, v2 = 1, v3 = 2, v4 = 3 };
constexpr int kCpuTargetCount = 4;
constexpr CpuTarget kAllCpuTargets[kCpuTargetCount] = {CpuTarget::baseline, CpuTarget::v2,
                                                       CpuTarget::v3, CpuTarget::v4};

// "baseline", "v2", "v3", "v4": the names LANDMARK_CPU_TARGET takes.
const char* cpuTargetName(CpuTarget target);
// "x86-64", "x86-64-v2", ...: the -march each level is compiled with.
const char* cpuTargetArch(CpuTarget target);

// Whether the kernels were compiled for `target` (baseline always is).
bool cpuTargetCompiled(CpuTarget target);
// Whether this CPU can run code compiled for `target`.
bool cpuTargetSupported(CpuTarget target);

// The outcome of choosing a level: the level, or why none could be chosen.
struct CpuTargetChoice {
    CpuTarget target = CpuTarget::baseline;
    std::string error;  // empty on success
};

// Chooses among the levels marked in `usable` (compiled and supported): the
// highest, or the one `request` names (null or empty: no request). A request
// naming no level, or a level not usable, is an error.
CpuTargetChoice chooseCpuTarget(const char* request, const bool (&usable)[kCpuTargetCount]);

// The level every dispatched kernel of this process runs, chosen once from
// LANDMARK_CPU_TARGET and the CPU. An unusable request prints one line to
// standard error and ends the process with status 2: a benchmark or test must
// not silently run another level than the one it asked for.
CpuTarget activeCpuTarget();

}  // namespace platform
