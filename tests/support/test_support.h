// Helpers shared by the tests of the programs: a scratch directory and the
// exit status and console output of a shell command.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

// A fresh directory under the system's temporary folder, removed with all it
// holds at destruction.
struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "landmark-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `text` as the whole of the file `name` inside the directory.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

struct CommandResult {
    int status;          // the exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs `command` through the shell with its standard error joined to its
// standard output (appended as "2>&1", so it applies to the last simple command).
inline CommandResult runCommand(const std::string& command) {
    const std::string joined = command + " 2>&1";
    FILE* pipe = popen(joined.c_str(), "r");
    if (!pipe) return {-1, "popen failed for: " + joined};
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace test_support
