/*
 * Turns the --geometry text into an ordered list of grid changes. Items are split at commas and
 * each at its first '='. The name picks the step kind and how its value is checked, and numbers
 * are split again at ':' and range-checked. The first bad or unknown item ends parsing with an
 * error naming it, so callers check ok() before using steps.
 */
#include "geometry_spec.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace phantom {

namespace {

// `text` split at `separator`, keeping empty parts.
std::vector<std::string> split(const std::string& text, char separator) {
    // Starting with one empty part makes text without separators, even empty text, give exactly
    // one part; "a,,b" gives "a", "" and "b".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool parseNumber(const std::string& text, double& value) {
    // Leading blanks are refused because strtod would skip them. Trailing text shows in `end`,
    // "1e400" sets errno, and "inf" or "nan" fail isfinite. `value` changes only on success.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// `count` numbers separated by ':', each within [low, high].
bool parseNumbers(const std::string& text, int count, double low, double high, double* values) {
    const std::vector<std::string> parts = split(text, ':');
    // A wrong part count fails before any number is read, e.g. "1:2" for origin=, which needs
    // three.
    if (int(parts.size()) != count) return false;
    for (int i = 0; i < count; ++i)
        if (!parseNumber(parts[i], values[i]) || values[i] < low || values[i] > high) return false;
    return true;
}

bool parseSliceNumber(const std::string& text, int32_t& value) {
    // Digits only and at most six, so stol cannot overflow and signs or blanks are refused;
    // "100001" then fails the bound while "000010" reads as 10.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = static_cast<int32_t>(std::stol(text));
    return value <= 100000;
}

}  // namespace

GeometrySpecResult parseGeometrySpec(const std::string& text) {
    GeometrySpecResult result;
    if (text.empty()) {
        result.error = "--geometry needs a list of changes (see --help)";
        return result;
    }
    // A trailing comma gives an empty item, which matches no name and is reported as an unknown
    // change.
    for (const std::string& item : split(text, ',')) {
        GeometryStep step;
        const size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        bool ok = true;
        const char* expected = "";
        if (equals == std::string::npos && name.size() == 6 && name.compare(0, 5, "flip-") == 0 &&
            name[5] >= 'x' && name[5] <= 'z') {
            step.kind = GeometryStep::kFlip;
            step.axis = name[5] - 'x';
        } else if (equals == std::string::npos && name.compare(0, 8, "permute-") == 0) {
            step.kind = GeometryStep::kPermute;
            expected = "three letters, each of x, y and z once";
            const std::string letters = name.substr(8);
            ok = letters.size() == 3;
            bool seen[3] = {false, false, false};
            // Letter a names the old axis at new position a, and `seen` refuses repeats: "zyx"
            // gives order {2, 1, 0}, while "xxy" fails at its second x.
            for (int a = 0; ok && a < 3; ++a) {
                const int old = letters[a] - 'x';
                ok = old >= 0 && old < 3 && !seen[old];
                if (!ok) break;
                seen[old] = true;
                step.order[a] = old;
            }
        } else if (name == "origin" && equals != std::string::npos) {
            step.kind = GeometryStep::kOrigin;
            expected = "X:Y:Z in mm, each within 1e6";
            ok = parseNumbers(value, 3, -1e6, 1e6, step.value);
        } else if (name == "slices" && equals != std::string::npos) {
            step.kind = GeometryStep::kSlices;
            expected = "a slice spacing from 0.05 to 100 mm";
            ok = parseNumbers(value, 1, 0.05, 100, step.value);
        } else if (name == "spacing" && equals != std::string::npos) {
            step.kind = GeometryStep::kSpacing;
            expected = "X:Y:Z, each from 0.05 to 100 mm";
            ok = parseNumbers(value, 3, 0.05, 100, step.value);
        } else if (name == "oblique" && equals != std::string::npos) {
            step.kind = GeometryStep::kOblique;
            expected = "an angle from -90 to 90 degrees";
            ok = parseNumbers(value, 1, -90, 90, step.value);
        } else if (name == "crop-z" && equals != std::string::npos) {
            step.kind = GeometryStep::kCropZ;
            expected = "A:B, slice numbers from 0 to 100000 with A < B";
            const std::vector<std::string> parts = split(value, ':');
            // Both parts must be slice numbers with from below to: "10:20" keeps slices 10 to 19,
            // and "5:5" fails.
            ok = parts.size() == 2 && parseSliceNumber(parts[0], step.from) &&
                 parseSliceNumber(parts[1], step.to) && step.from < step.to;
        } else {
            result.error = "--geometry: unknown change '" + item +
                           "' (flip-x|y|z, permute-ABC, origin=, slices=, spacing=, oblique=, "
                           "crop-z=; see --help)";
            return result;
        }
        // `expected` was set by the branch that matched, so the message says what this item
        // needed.
        if (!ok) {
            result.error = "--geometry: '" + item + "' needs " + expected;
            return result;
        }
        result.steps.push_back(step);
    }
    return result;
}

}  // namespace phantom
