/*
 * Reduces text to lower-case letters, digits and single separators, byte by byte.
 */
#include "Slug.h"

#include <cctype>

namespace vxbundle {

std::string Slug(const std::string& text, char separator) {
    std::string slug;
    for (char c : text) {
        // The cast is needed because a negative char is not a valid argument to isalnum.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!slug.empty() && slug.back() != separator) {
            slug += separator;
        }
    }
    while (!slug.empty() && slug.back() == separator) slug.pop_back();
    return slug;
}

}  // namespace vxbundle
