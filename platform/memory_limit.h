// How much memory this process may use: the limit a batch system or container sets, else what
// the machine has available. A batch sizes each scan's work against it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct MemoryLimit {
    uint64_t bytes = 0;  // 0: unknown
    std::string source;  // where it came from, for messages: "cgroup memory.max", ...
};

// Where the limit is looked up; tests point these at a fake tree and environment.
struct MemorySources {
    std::string procRoot = "/proc";
    std::string cgroupRoot = "/sys/fs/cgroup";
    std::function<const char*(const char*)> env = [](const char* name) {
        return std::getenv(name);
    };
};

// In this order, the first that gives a limit:
//   1. the cgroup's memory limit, the lowest along the process's cgroup path: v2 memory.max
//      ("max" is none), v1 memory.limit_in_bytes (a value near 2^63 is none);
//   2. Slurm's SLURM_MEM_PER_NODE, else SLURM_MEM_PER_CPU times the task's CPUs
//      (SLURM_CPUS_PER_TASK, else 1); both in megabytes;
//   3. MemAvailable of /proc/meminfo.
MemoryLimit findMemoryLimit(const MemorySources& sources = MemorySources());

// A size such as "2G", "500M", "1.5G", "64k" or bytes ("2000000B"); binary units (K = 1024),
// an optional trailing "B" or "iB". False on anything else (a number without a unit too), on
// zero, or above 2^60 bytes.
bool parseMemorySize(const std::string& text, uint64_t& bytes);

// Bytes for people: "1.95 GB", "512.0 MB" (binary units, one or two decimals).
std::string formatBytes(uint64_t bytes);

}  // namespace platform
