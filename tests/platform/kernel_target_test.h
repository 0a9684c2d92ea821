// Runs a test once per instruction-set level the kernels are compiled for,
// skipping, with the reason, the levels not compiled or not supported here.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu_target.h"

namespace kernel_test {

// GTEST_SKIP()s unless the kernels of `target` can run here.
#define SKIP_UNLESS_CPU_TARGET_RUNS(target)                                                  \
    do {                                                                                     \
        if (!platform::cpuTargetCompiled(target))                                            \
            GTEST_SKIP() << platform::cpuTargetArch(target) << " kernels are not compiled";  \
        if (!platform::cpuTargetSupported(target))                                           \
            GTEST_SKIP() << "this CPU does not support " << platform::cpuTargetArch(target); \
    } while (false)

inline std::string cpuTargetTestName(const ::testing::TestParamInfo<platform::CpuTarget>& info) {
    return platform::cpuTargetName(info.param);
}

}  // namespace kernel_test

// Instantiates the value-parameterised suite `Suite` for every level.
#define INSTANTIATE_FOR_EVERY_CPU_TARGET(Suite)                                               \
    INSTANTIATE_TEST_SUITE_P(CpuTarget, Suite, ::testing::ValuesIn(platform::kAllCpuTargets), \
                             kernel_test::cpuTargetTestName)
