// A module's factory presets (lv2-presets.txt), checked against the ports of its plug-ins:
//     [Warm bass]            a preset of the DAW form ("[NAME] gate" or "[NAME] modular"
//     pitch = 220            for the other forms), then one line per port it sets:
//     emulate = Analog       SYMBOL = VALUE in the port's own unit, or a list item's label
#pragma once

#include <string>
#include <vector>

#include "BundleDescription.h"

namespace vxbundle {

struct PresetValue {
    std::string symbol;
    double value = 0.0;
};

struct Preset {
    std::string uri;
    std::string plugin_uri;
    std::string label;
    std::vector<PresetValue> values;
};

// Throws vxhost::Error "FILE:LINE: problem" for a line that is not a preset line, a symbol no
// input port of the form has, or a value the port does not take.
std::vector<Preset> ParsePresets(const std::string& text, const std::string& file,
                                 const BundleDescription& bundle);
std::vector<Preset> ReadPresets(const std::string& path, const BundleDescription& bundle);

}  // namespace vxbundle
