/*
 * Writes each preset as a Turtle subject that names its plug-in and lists port symbols with their
 * values; ParsePresets has already refused presets without values, which would leave lv2:port
 * without an object.
 */
#include "PresetTurtle.h"

#include <sstream>

#include "TurtleText.h"

namespace vxbundle {

std::string PresetTurtle(const std::vector<Preset>& presets) {
    std::ostringstream ttl;
    ttl << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const Preset& preset : presets) {
        ttl << "<" << preset.uri << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << preset.plugin_uri << "> ;\n"
            << "    rdfs:label " << TurtleString(preset.label) << " ;\n"
            << "    lv2:port ";
        for (size_t i = 0; i < preset.values.size(); ++i) {
            // Symbols are quoted without escaping, since PortSymbols builds them from letters,
            // digits and underscores.
            ttl << (i == 0 ? "" : " , ") << "[\n        lv2:symbol \"" << preset.values[i].symbol
                << "\" ;\n        pset:value " << Decimal(preset.values[i].value) << "\n    ]";
        }
        ttl << " .\n\n";
    }
    return ttl.str();
}

}  // namespace vxbundle
