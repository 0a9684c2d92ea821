/*
 * Finds the memory this process may use from cgroup files, then Slurm environment variables, then
 * /proc/meminfo, all read through MemorySources. Each source returns bytes 0 when it finds
 * nothing, so findMemoryLimit falls through to the next one. parseMemorySize and formatBytes
 * convert between typed sizes and readable text in binary units.
 */
#include "platform/memory_limit.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

bool readFirstLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

// Only plain decimal digits pass. The leading-digit check refuses signs and spaces that strtoull
// would skip, errno catches overflow, and only trailing whitespace such as the file's newline may
// follow.
bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')
        ++end;
    if (*end != '\0') return false;
    value = v;
    return true;
}

// The lowest limit in `file` along the cgroup path (the cgroup and each parent); 0 when none.
uint64_t lowestAlongPath(const std::string& root, std::string path, const char* file,
                         uint64_t none) {
    uint64_t lowest = 0;
    while (true) {
        std::string line;
        uint64_t v = 0;
        // A zero, unparsable text such as v2's "max", or a value at or above `none` does not count
        // as a limit.
        if (readFirstLine(root + path + "/" + file, line) && parseCount(line, v) && v > 0 &&
            v < none && (lowest == 0 || v < lowest))
            lowest = v;
        // Walks up one component per pass: "/a/b" reads /a/b, then /a, then "" (the root's own
        // file), and stops after the empty path.
        if (path.empty() || path == "/") break;
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "" : path.substr(0, slash);
    }
    return lowest;
}

MemoryLimit cgroupLimit(const MemorySources& s) {
    std::ifstream in(s.procRoot + "/self/cgroup");
    std::string line;
    MemoryLimit found;
    while (std::getline(in, line)) {
        // hierarchy-id:controllers:path
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (!path.empty() && path.back() == '/') path.pop_back();
        // The v2 line has hierarchy id 0 and no controllers; a limit found there is returned at
        // once, ahead of any v1 line.
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            const uint64_t v = lowestAlongPath(s.cgroupRoot, path, "memory.max", UINT64_MAX);
            if (v > 0) return {v, "cgroup memory.max"};
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory") {
                // v1 writes "no limit" as the largest page-aligned signed 64-bit value.
                const uint64_t v = lowestAlongPath(s.cgroupRoot + "/memory", path,
                                                   "memory.limit_in_bytes", uint64_t{1} << 62);
                // A later line naming memory replaces an earlier line's limit.
                if (v > 0) found = {v, "cgroup memory.limit_in_bytes"};
            }
    }
    return found;
}

MemoryLimit slurmLimit(const MemorySources& s) {
    uint64_t mb = 0;
    const char* perNode = s.env("SLURM_MEM_PER_NODE");
    // The bound of 2^40 MB keeps mb << 20 within 64 bits; for example, 4000 gives 4194304000
    // bytes.
    if (perNode && parseCount(perNode, mb) && mb > 0 && mb < (uint64_t{1} << 40))
        return {mb << 20, "SLURM_MEM_PER_NODE"};
    const char* perCpu = s.env("SLURM_MEM_PER_CPU");
    if (perCpu && parseCount(perCpu, mb) && mb > 0 && mb < (uint64_t{1} << 40)) {
        uint64_t cpus = 1;
        const char* c = s.env("SLURM_CPUS_PER_TASK");
        // A missing, malformed, zero or over-65536 CPU count falls back to 1.
        if (!c || !parseCount(c, cpus) || cpus == 0 || cpus > 65536) cpus = 1;
        return {(mb << 20) * cpus, "SLURM_MEM_PER_CPU x " + std::to_string(cpus) + " CPUs"};
    }
    return {};
}

MemoryLimit availableMemory(const MemorySources& s) {
    std::ifstream in(s.procRoot + "/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // Lines read "MemAvailable:   123456 kB"; shifting the kB count by 10 gives bytes.
        if (fields >> key >> kb && key == "MemAvailable:") return {kb << 10, "MemAvailable"};
    }
    return {};
}

}  // namespace

MemoryLimit findMemoryLimit(const MemorySources& sources) {
    MemoryLimit limit = cgroupLimit(sources);
    if (limit.bytes == 0) limit = slurmLimit(sources);
    if (limit.bytes == 0) limit = availableMemory(sources);
    return limit;
}

bool parseMemorySize(const std::string& text, uint64_t& bytes) {
    // strtod would also read hex, exponents, inf and nan; the leading digit-or-dot check and the
    // x/e/p refusal leave only plain decimals.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') ||
        text.find_first_of("xXeEpP") != std::string::npos)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    std::string unit(end);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // After uppercasing, "GiB" and "GB" both become "G". A lone "B" stays, because only a suffix
    // after another letter is stripped.
    if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0)
        unit.resize(unit.size() - 2);
    else if (unit.size() >= 2 && unit.back() == 'B')
        unit.pop_back();
    double scale = 1.0;
    if (unit == "K")
        scale = 1024.0;
    else if (unit == "M")
        scale = 1024.0 * 1024.0;
    else if (unit == "G")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else if (unit != "B")  // a bare number is refused: 10 meant as 10 GB must not become 10 bytes
        return false;
    const double total = v * scale;
    // For example, "1.5G" gives 1610612736. Totals below one byte (zero included) or above 2^60
    // are refused, and the cast drops fractions of a byte.
    if (!std::isfinite(total) || total < 1.0 || total > std::ldexp(1.0, 60)) return false;
    bytes = static_cast<uint64_t>(total);
    return true;
}

std::string formatBytes(uint64_t bytes) {
    char text[32];
    // From 1 GiB up, sizes print in GB with two decimals: 2147483648 prints as "2.00 GB". Smaller
    // sizes print in MB with one decimal: 536870912 prints as "512.0 MB".
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gb >= 1.0)
        std::snprintf(text, sizeof text, "%.2f GB", gb);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace platform
