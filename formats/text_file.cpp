/*
 * Reads a whole file in binary mode into one string, with no newline conversion.
 */
#include "formats/text_file.h"

#include <fstream>
#include <sstream>

bool readTextFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}
