// What an author says of the plug-ins beyond the module itself; empty parts are left out of
// the Turtle.
#pragma once

#include <string>

namespace vxbundle {

struct Authorship {
    std::string maintainer;    // a name
    std::string license;       // a URI
    std::string project;       // a URI; by default the DAW form's URI + "#project"
    std::string project_name;  // by default the module's name
    int minor_version = 0;     // LV2's version: an even minor for releases...
    int micro_version = 1;     // ... and micro for fixes
};

// Reads "MINOR.MICRO" into `authorship`; throws vxhost::Error for anything else.
void ParseVersion(const std::string& text, Authorship& authorship);

}  // namespace vxbundle
