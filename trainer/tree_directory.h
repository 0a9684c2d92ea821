// Where a tree's node files and variance log lie.
#pragma once

#include <string>

struct TreeDirectory {
    // "" for the working directory.
    std::string dir;

    // The path of file name inside the directory; the bare name for the
    // working directory, as the trainer's messages show it.
    std::string path(const std::string& name) const {
        return dir.empty() ? name : dir + "/" + name;
    }
};
