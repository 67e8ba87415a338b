// The line-based text files an author writes beside a module (the ports table, the presets):
// '#' starts a comment line, blank lines are skipped, and every complaint names file:line.
#pragma once

#include <string>
#include <vector>

namespace vxbundle {

struct TableLine {
    int number = 0;    // 1-based, as an editor shows it
    std::string text;  // trimmed
};

// The lines of `text` that carry something: trimmed, neither blank nor a comment.
std::vector<TableLine> MeaningfulLines(const std::string& text);

// "FILE:LINE: " for error messages.
std::string Where(const std::string& file, int line);

// `text` cut at `separator`, each piece trimmed.
std::vector<std::string> SplitFields(const std::string& text, char separator);

// The number `text` spells, or throws vxhost::Error "<where>WHAT 'TEXT' is not a number".
double ParseNumber(const std::string& text, const std::string& where, const std::string& what);

// The whole content of a file, or throws vxhost::Error naming it.
std::string ReadTextFile(const std::string& path);

}  // namespace vxbundle
