// What every tool does with its command line before reading its arguments.
#pragma once

#include <cstring>

// Whether any argument asks for the usage text (--help or -h).
inline bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// Whether there are exactly count arguments, none of them empty.
inline bool hasArguments(int argc, char** argv, int count) {
    if (argc != count + 1) return false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '\0') return false;
    }
    return true;
}
