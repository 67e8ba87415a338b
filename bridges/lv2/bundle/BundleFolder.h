// Writes a bundle folder: the module library and the bridge binary beside the files that
// describe them to hosts (manifest.ttl, <stem>.ttl, presets.ttl) and to the bridge
// (bridge.ports).
#pragma once

#include <string>
#include <vector>

#include "Authorship.h"
#include "BundleDescription.h"
#include "PresetFile.h"

namespace vxbundle {

struct BundleSources {
    std::string module_path;  // the module library, copied in under its own file name
    std::string bridge_path;  // the bridge binary, likewise
};

void WriteBundleFolder(const std::string& dir, const BundleSources& sources,
                       const BundleDescription& bundle, const Authorship& authorship,
                       const std::vector<Preset>& presets);

}  // namespace vxbundle
