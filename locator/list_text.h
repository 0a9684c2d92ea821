// The cells of the comma-separated lines that lists are (the whole file is
// read by formats/text_file.h).
#pragma once

#include <string>
#include <vector>

// s without leading and trailing blanks, tabs and carriage returns.
std::string trimmed(const std::string& s);

// s in lower case (ASCII).
std::string lowered(std::string s);

// text as a whole finite number (strtod's syntax); false for "", trailing text, inf or nan.
bool finiteNumber(const std::string& text, double& value);

// The cells of a line split at commas, each trimmed; a trailing comma gives an
// empty last cell.
std::vector<std::string> csvCells(const std::string& line);
