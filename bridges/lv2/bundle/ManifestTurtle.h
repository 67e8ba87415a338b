// A bundle's manifest.ttl: what a host reads first, each plug-in with its binary and data
// file, and each preset with its file.
#pragma once

#include <string>
#include <vector>

#include "BundleDescription.h"
#include "PresetFile.h"

namespace vxbundle {

std::string ManifestTurtle(const BundleDescription& bundle, const std::string& binary,
                           const std::string& plugin_file, const std::vector<Preset>& presets);

}  // namespace vxbundle
