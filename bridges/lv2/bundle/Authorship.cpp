/*
 * Splits a version text at its first dot and reads each side as a decimal number. Both are stored
 * only after every check has passed, so a refused text leaves `authorship` unchanged.
 */
#include "Authorship.h"

#include <cstdlib>

#include "vxhost/Library.h"

namespace vxbundle {

void ParseVersion(const std::string& text, Authorship& authorship) {
    const size_t dot = text.find('.');
    char* end = nullptr;
    const long minor = std::strtol(text.c_str(), &end, 10);
    const bool minor_ok = dot != std::string::npos && dot > 0 && end == text.c_str() + dot;
    const long micro = minor_ok ? std::strtol(text.c_str() + dot + 1, &end, 10) : -1;
    // Without a dot the first test settles it, before dot + 1 is used as an index. "0.1.2" fails
    // because reading stops at the second dot, "1." because nothing follows it.
    if (!minor_ok || *end != '\0' || minor < 0 || micro < 0 || text[dot + 1] == '\0')
        throw vxhost::Error("--version expects MINOR.MICRO, e.g. 0.1, not '" + text + "'");
    authorship.minor_version = static_cast<int>(minor);
    authorship.micro_version = static_cast<int>(micro);
}

}  // namespace vxbundle
