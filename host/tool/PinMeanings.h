// What a module's pins measure, from the ports table installed beside it.
#pragma once

#include <string>

#include "vxhost/PinValues.h"

namespace vxtool {

// The pin meanings in MODULE.ports.txt beside the module file at `module_path` (its extension
// replaced): each setting's unit (V, hz: a pitch, ms, s) and range. None when there is no such
// file; a table that does not parse throws vxhost::Error naming its file and line.
vxhost::PinMeanings PinMeaningsBeside(const std::string& module_path);

}  // namespace vxtool
