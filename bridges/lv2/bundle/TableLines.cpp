/*
 * Gives the table and preset parsers their shared text handling: reading a file, numbering its
 * lines, splitting fields, parsing numbers and prefixing messages with file and line.
 */
#include "TableLines.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Text.h"
#include "vxhost/Library.h"

namespace vxbundle {

std::vector<TableLine> MeaningfulLines(const std::string& text) {
    std::vector<TableLine> lines;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Skipped lines count too, so messages give the line number an editor shows.
        ++number;
        line = vxhost::text::Trim(line);
        if (line.empty() || line[0] == '#') continue;
        lines.push_back({number, line});
    }
    return lines;
}

std::string Where(const std::string& file, int line) {
    return file + ":" + std::to_string(line) + ": ";
}

std::vector<std::string> SplitFields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream parts(text);
    // Empty fields between separators are kept, so later fields hold their positions.
    for (std::string field; std::getline(parts, field, separator);)
        fields.push_back(vxhost::text::Trim(field));
    // getline drops an empty last piece ("a |"): it is a field all the same.
    if (!text.empty() && text.back() == separator) fields.emplace_back();
    return fields;
}

double ParseNumber(const std::string& text, const std::string& where, const std::string& what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the 'V' of "1.5V" and accepts "inf" and "nan"; the end and finiteness tests
    // refuse these.
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw vxhost::Error(where + what + " '" + text + "' is not a number");
    return value;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw vxhost::Error("cannot read '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vxbundle
