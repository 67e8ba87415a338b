/*
 * Formats text and numbers as Turtle literals.
 */
#include "TurtleText.h"

#include <cstdio>

namespace vxbundle {

std::string TurtleString(const std::string& text) {
    std::string out = "\"\"\"";
    for (char c : text) {
        // Escaped, a quote at the end of the text cannot merge with the closing three.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"\"\"";
}

std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string out = text;
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    // 0.00001 first prints as 1e-05 and is redone as 0.000010000000.
    if (out.find_first_of("eE") != std::string::npos) {
        std::snprintf(text, sizeof text, "%.12f", value);
        out = text;
    }
    return out;
}

}  // namespace vxbundle
