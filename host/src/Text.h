// Small text helpers shared by the host library's parsers (pin names, list labels, sources).
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost::text {

inline std::string Trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

inline bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// The whole text as a finite number, or nothing.
inline std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    // strtod also reads hexadecimal and "infinity"; only plain decimals are meant here.
    for (const char* c = begin; c != end; ++c) {
        if (std::isalpha(static_cast<unsigned char>(*c)) && *c != 'e' && *c != 'E') {
            return std::nullopt;
        }
    }
    return value;
}

// Edits (insertions, deletions, substitutions, letter case ignored) between two names.
inline size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The most edits a typo of `name` is taken to have (fewer than its length: "6" is no typo of
// "2").
inline size_t TypoDistance(const std::string& name) {
    return std::min<size_t>(std::max<size_t>(2, name.size() / 3),
                            name.empty() ? 0 : name.size() - 1);
}

// "did you mean 'X'? " for the candidate nearest `name` when it is near enough to be a typo
// of it, else nothing: the start of a message's list of what there is.
inline std::string DidYouMean(const std::string& name, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    size_t best_distance = TypoDistance(name) + 1;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(name, candidate);
        if (distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    return best == nullptr ? "" : "did you mean '" + *best + "'? ";
}

}  // namespace vxhost::text
