// The bridge's own extension interface, for tests and measurements: how many output samples
// the module wrote that were not finite (NaN or infinity). The bridge hands the host zeros in
// their place, since a DAW must never receive them; this count is how a test sees that it did.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

#define VXLV2_NONFINITE_URI "urn:voxhall:lv2:nonfinite"

struct VxLv2NonFinite {
    // Samples replaced by zeros since the instance was created.
    uint64_t (*replaced)(LV2_Handle instance);
};
