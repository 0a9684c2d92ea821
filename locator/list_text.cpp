/*
 * Text helpers for reading list lines: trimming blanks, ASCII lower case, strict number parsing
 * and splitting a line at commas into trimmed cells.
 */
#include "locator/list_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string lowered(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool finiteNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // end points at the first character strtod did not use, so "3x" fails. strtod skips leading
    // blanks on its own.
    return *end == '\0' && std::isfinite(value);
}

std::vector<std::string> csvCells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ','))
        cells.push_back(trimmed(cell));
    // getline gives no cell after a final comma, so "a," would give one cell. This adds the empty
    // second one. An empty line gives no cells.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}
