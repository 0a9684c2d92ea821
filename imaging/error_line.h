// Library messages as one line each.
#pragma once

#include <string>

// `text` with line breaks turned into spaces and trailing blanks removed.
inline std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}
