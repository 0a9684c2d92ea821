// Helpers shared by the fuzz targets: a private working directory and files
// written from the input bytes.
#pragma once

#include <unistd.h>

#include <fcntl.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Moves the process into a fresh temporary directory, once, removed again at
// exit; the targets read and write fixed file names there. Standard output goes to /dev/null: the
// programs' progress lines only slow the fuzzer down.
inline void enterScratchDirectory() {
    static bool entered = false;
    if (entered) return;
    entered = true;
    char pattern[] = "/tmp/landmark_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr || ::chdir(dir) != 0) {
        std::perror("cannot enter a scratch directory");
        std::abort();
    }
    static std::string scratch = dir;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

inline void writeFile(const std::string& name, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

// Stops the run when an invariant of a successful read does not hold.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
