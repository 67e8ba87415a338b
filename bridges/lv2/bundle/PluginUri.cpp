#include "PluginUri.h"

#include <cctype>

#include "vxhost/Library.h"

namespace vxbundle {

std::string DefaultPluginUri(const std::string& maintainer, const std::string& stem) {
    std::string name;
    for (char c : maintainer) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!name.empty() && name.back() != '-') {
            name += '-';
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    if (name.empty()) {
        throw vxhost::Error(
            "the plug-in needs a URI of its own: give --uri (one you control, e.g. "
            "https://example.org/lv2/" +
            stem + ") or --maintainer (the URI is then urn:voxhall:module:NAME:" + stem + ")");
    }
    return "urn:voxhall:module:" + name + ":" + stem;
}

std::string UriWithin(const std::string& base, const std::string& name) {
    return base + (base.find('#') == std::string::npos ? "#" : "-") + name;
}

}  // namespace vxbundle
