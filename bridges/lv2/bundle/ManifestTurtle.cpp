/*
 * Writes the manifest as text: the prefixes, then one entry per plug-in form and one per preset.
 * File names are given as relative references, which resolve against the manifest's own place, so
 * the bundle can be moved as a folder.
 */
#include "ManifestTurtle.h"

#include <sstream>

#include "PresetTurtle.h"

namespace vxbundle {

std::string ManifestTurtle(const BundleDescription& bundle, const std::string& binary,
                           const std::string& plugin_file, const std::vector<Preset>& presets) {
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    if (!presets.empty()) out << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    out << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const FormDescription& form : bundle.forms) {
        out << "<" << form.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
            << "> ;\n    rdfs:seeAlso <" << plugin_file << "> .\n\n";
    }
    for (const Preset& preset : presets) {
        // A preset is tied to one form through that form's URI.
        out << "<" << preset.uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
            << preset.plugin_uri << "> ;\n    rdfs:seeAlso <" << kPresetsFile << "> .\n\n";
    }
    return out.str();
}

}  // namespace vxbundle
