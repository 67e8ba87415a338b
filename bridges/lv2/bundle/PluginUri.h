// The URIs a bundle writes that its author does not give.
#pragma once

#include <string>

namespace vxbundle {

// urn:voxhall:module:<maintainer>:<stem>, the maintainer's name in lower case with dashes, so
// that two authors' modules of the same file name stay apart. Throws vxhost::Error asking
// for a URI when there is no maintainer either.
std::string DefaultPluginUri(const std::string& maintainer, const std::string& stem);

// A URI for something of a plug-in's (a preset, its project): "BASE#NAME", or "BASE-NAME"
// when the base has a fragment already.
std::string UriWithin(const std::string& base, const std::string& name);

}  // namespace vxbundle
