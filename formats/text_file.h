// A whole small text file (lists, results, model.json, markups) read at once.
#pragma once

#include <string>

// The whole file; false when it cannot be opened.
bool readTextFile(const std::string& path, std::string& text);
