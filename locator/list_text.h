// Reading the small text files that lists and results are: a whole file, and
// the cells of a comma-separated line.
#pragma once

#include <string>
#include <vector>

// The whole file; false when it cannot be opened.
bool readTextFile(const std::string& path, std::string& text);

// s without leading and trailing blanks, tabs and carriage returns.
std::string trimmed(const std::string& s);

// s in lower case (ASCII).
std::string lowered(std::string s);

// text as a whole finite number (strtod's syntax); false for "", trailing text, inf or nan.
bool finiteNumber(const std::string& text, double& value);

// The cells of a line split at commas, each trimmed; a trailing comma gives an
// empty last cell.
std::vector<std::string> csvCells(const std::string& line);
