// Built into locate_abort_scan, a test copy of locate: LOCATE_TEST_ABORT_SCAN names the end of a
// scan path whose reading aborts the process, as a library's failed assertion would.
#include <cstdlib>
#include <cstring>
#include <string>

#include "locator/locate_scan.h"

namespace {

void abortOnNamedScan(const std::string& path) {
    const char* victim = std::getenv("LOCATE_TEST_ABORT_SCAN");
    if (!victim || !*victim) return;
    const size_t n = std::strlen(victim);
    if (path.size() >= n && path.compare(path.size() - n, n, victim) == 0) std::abort();
}

// Installed before main runs.
[[maybe_unused]] const bool installed = (setScanReadHook(abortOnNamedScan), true);

}  // namespace
