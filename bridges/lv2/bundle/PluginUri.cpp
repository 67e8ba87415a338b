/*
 * Makes the URIs an author left out, from a maintainer's name and file stem or by extending an
 * existing URI.
 */
#include "PluginUri.h"

#include <cctype>

#include "Slug.h"
#include "vxhost/Library.h"

namespace vxbundle {

std::string DefaultPluginUri(const std::string& maintainer, const std::string& stem) {
    const std::string name = Slug(maintainer, '-');
    // A maintainer without any letter or digit, such as "--", slugs to nothing and is refused like
    // a missing one.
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
