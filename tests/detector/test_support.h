// Small helpers of the detector's unit tests: scratch directories and the
// console output of a call.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

// A fresh directory under the system's temporary folder, removed at the end.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char pattern[] = "/tmp/detector_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "/tmp";
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Everything fn writes to standard output.
template <typename Fn>
std::string consoleOf(Fn fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline std::string lastLine(const std::string& text) {
    std::string s = text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    size_t cut = s.rfind('\n');
    return cut == std::string::npos ? s : s.substr(cut + 1);
}
