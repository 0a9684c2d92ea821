#pragma once

#include <stdexcept>
#include <string>

// A failed import: the message is one line that names the input and what is wrong with it.
struct ImportError : std::runtime_error {
    explicit ImportError(const std::string& message) : std::runtime_error(message) {}
};
