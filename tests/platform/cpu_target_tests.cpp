/*
 * Tests the CPU level choice. chooseCpuTarget takes an optional request string and a table of
 * usable levels, and it either names a level or returns an error quoting LANDMARK_CPU_TARGET with
 * the request. The second test checks the running machine: support forms an unbroken run from
 * baseline, and the active level is both compiled and supported.
 */
#include <gtest/gtest.h>

#include "platform/cpu_target.h"

using platform::CpuTarget;

namespace {

TEST(CpuTarget, ChoosesTheHighestUsableLevelOrTheRequestedOne) {
    const bool upToV3[platform::kCpuTargetCount] = {true, true, true, false};
    // Only baseline and v4 are usable, so with no request the highest usable level wins even above
    // the gaps.
    const bool gaps[platform::kCpuTargetCount] = {true, false, false, true};
    const struct {
        const char* request;
        const bool (&usable)[platform::kCpuTargetCount];
        CpuTarget expected;
        bool fails;
    } cases[] = {
        {nullptr, upToV3, CpuTarget::v3, false},
        {"", upToV3, CpuTarget::v3, false},
        {nullptr, gaps, CpuTarget::v4, false},
        {"baseline", upToV3, CpuTarget::baseline, false},
        {"v2", upToV3, CpuTarget::v2, false},
        {"v4", gaps, CpuTarget::v4, false},
        {"v4", upToV3, CpuTarget::baseline, true},
        {"v2", gaps, CpuTarget::baseline, true},
        {"V3", upToV3, CpuTarget::baseline, true},
        {"x86-64-v3", upToV3, CpuTarget::baseline, true},
        {"v3 ", upToV3, CpuTarget::baseline, true},
    };
    for (const auto& c : cases) {
        // A null request is labelled (none) in messages; the cases show an empty request choosing
        // the same level as none.
        const std::string request = c.request ? c.request : "(none)";
        const platform::CpuTargetChoice choice = platform::chooseCpuTarget(c.request, c.usable);
        EXPECT_EQ(!choice.error.empty(), c.fails) << request << ": " << choice.error;
        if (c.fails) {
            // A rejected choice must name the variable and the request, and its target is not
            // checked. Requests must match a level name exactly, so V3, x86-64-v3 and v3 with a
            // trailing space all fail.
            EXPECT_NE(choice.error.find("LANDMARK_CPU_TARGET=" + request), std::string::npos)
                << choice.error;
        } else {
            EXPECT_EQ(choice.target, c.expected) << request;
        }
    }
}

TEST(CpuTarget, LevelsThisCpuSupportsFormAPrefixAndTheActiveOneIsUsable) {
    EXPECT_TRUE(platform::cpuTargetSupported(CpuTarget::baseline));
    EXPECT_TRUE(platform::cpuTargetCompiled(CpuTarget::baseline));
    // Support for each level above baseline implies support for the level below it.
    for (int k = 1; k < platform::kCpuTargetCount; ++k) {
        if (platform::cpuTargetSupported(platform::kAllCpuTargets[k])) {
            EXPECT_TRUE(platform::cpuTargetSupported(platform::kAllCpuTargets[k - 1])) << k;
        }
    }
    const CpuTarget active = platform::activeCpuTarget();
    EXPECT_TRUE(platform::cpuTargetCompiled(active));
    EXPECT_TRUE(platform::cpuTargetSupported(active));
}

}  // namespace
