// The presets data file of a bundle (presets.ttl).
#pragma once

#include <string>
#include <vector>

#include "PresetFile.h"

namespace vxbundle {

inline constexpr const char* kPresetsFile = "presets.ttl";

std::string PresetTurtle(const std::vector<Preset>& presets);

}  // namespace vxbundle
