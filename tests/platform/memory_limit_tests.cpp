// The memory a process may use: cgroup limits (v2 and v1), Slurm's grant, the machine's
// available memory, and sizes written by people.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/memory_limit.h"

namespace {

namespace fs = std::filesystem;

// Builds a throwaway proc and cgroup tree under the temporary folder, plus an environment map, and
// hands them to findMemoryLimit in place of the real system, so each test controls every source
// the lookup reads.
struct FakeSystem {
    fs::path root;
    std::map<std::string, std::string> env;

    FakeSystem() {
        // The directory name carries the process id, and any leftover from an earlier run is
        // removed first so stale files cannot feed the lookup.
        root = fs::temp_directory_path() / ("memory-limit-" + std::to_string(::getpid()));
        fs::remove_all(root);
    }
    ~FakeSystem() { fs::remove_all(root); }
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    platform::MemoryLimit find() {
        platform::MemorySources s;
        s.procRoot = (root / "proc").string();
        s.cgroupRoot = (root / "cg").string();
        // The lambda reads the map when it is called, so entries set after a find() still count on
        // the next one.
        s.env = [this](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        };
        return platform::findMemoryLimit(s);
    }
};

constexpr uint64_t kMiB = 1024 * 1024;

TEST(MemoryLimit, SourcesInOrder) {
    FakeSystem sys;
    sys.write("proc/meminfo", "MemTotal:  8000000 kB\nMemAvailable:  4000000 kB\n");
    EXPECT_EQ(sys.find().bytes, 4000000ull * 1024);
    EXPECT_EQ(sys.find().source, "MemAvailable");

    // Per-CPU memory is multiplied by the CPUs per task: 1000 MiB × 2 = 2000 MiB, which replaces
    // MemAvailable.
    sys.env["SLURM_MEM_PER_CPU"] = "1000";
    sys.env["SLURM_CPUS_PER_TASK"] = "2";
    EXPECT_EQ(sys.find().bytes, 2000 * kMiB);
    // The per-node grant outranks the per-CPU one: 2048 MiB is chosen even though 2000 MiB is also
    // set.
    sys.env["SLURM_MEM_PER_NODE"] = "2048";
    EXPECT_EQ(sys.find().bytes, 2048 * kMiB);
    EXPECT_EQ(sys.find().source, "SLURM_MEM_PER_NODE");

    // cgroup v2: no limit on the job's own group, a lower one on its parent.
    sys.write("proc/self/cgroup", "0::/job_7/step_0/task_1\n");
    // "max" means no limit on this group, so the walk goes on to the parent's 1610612736; the
    // unparsable value at the root does not spoil the result.
    sys.write("cg/job_7/step_0/task_1/memory.max", "max\n");
    sys.write("cg/job_7/memory.max", "1610612736\n");
    sys.write("cg/memory.max", "garbage\n");
    EXPECT_EQ(sys.find().bytes, 1610612736u);
    EXPECT_EQ(sys.find().source, "cgroup memory.max");
    // Once the job's own group is tighter, its 1000000000 wins over the parent's value.
    sys.write("cg/job_7/step_0/task_1/memory.max", "1000000000\n");
    EXPECT_EQ(sys.find().bytes, 1000000000u);

    // cgroup v1: "no limit" is a value near 2^63.
    sys.write("proc/self/cgroup", "12:cpu,cpuacct:/a\n9:memory:/slurm/uid_1/job_2\n");
    // Only the memory controller's line is used. The v2 files still on disk are ignored because
    // the v2 line is gone, and this near-2^63 value counts as no limit, so Slurm's grant comes
    // back.
    sys.write("cg/memory/slurm/uid_1/job_2/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(sys.find().source, "SLURM_MEM_PER_NODE");
    // 3221225472 is more than Slurm's 2048 MiB yet is chosen, so a cgroup limit takes precedence
    // over Slurm rather than the smaller value winning.
    sys.write("cg/memory/slurm/memory.limit_in_bytes", "3221225472\n");
    EXPECT_EQ(sys.find().bytes, 3221225472u);
    EXPECT_EQ(sys.find().source, "cgroup memory.limit_in_bytes");
}

TEST(MemoryLimit, SizesAsPeopleWriteThem) {
    // Units are binary (G is 1024 MiB), B, GB and GiB suffixes are all accepted, and fractions
    // scale, so 1.5G is 1536 MiB.
    const std::pair<const char*, uint64_t> good[] = {
        {"2G", 2048 * kMiB},   {"500M", 500 * kMiB}, {"1.5G", 1536 * kMiB}, {"64k", 65536},
        {"2000000B", 2000000}, {"2GB", 2048 * kMiB}, {"2GiB", 2048 * kMiB}, {"1T", 1048576 * kMiB},
    };
    for (const auto& c : good) {
        uint64_t v = 0;
        EXPECT_TRUE(platform::parseMemorySize(c.first, v)) << c.first;
        EXPECT_EQ(v, c.second) << c.first;
    }
    // A bare number is rejected even though "2000000B" is accepted. Zero, exponents, hex, inner
    // spaces, infinities and a size that overflows 64 bits fail as well.
    for (const char* bad : {"", "G", "10", "2000000", "-2G", "2X", "0", "0.1", "1e3", "0x10", "inf",
                            "nan", "2 G", "99999999999T"}) {
        uint64_t v = 0;
        EXPECT_FALSE(platform::parseMemorySize(bad, v)) << bad;
    }
}

}  // namespace
