// Shared helpers for tests that drive the real deliverables through the host library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vxhost/Host.h"
#include "vxhost/MarkerNaN.h"

namespace vxtest {

// VX_TEST_MODULE_DIR in the environment points the tests at other builds of the deliverables
// (for comparing a change against the build before it).
inline std::string ModulePath(const std::string& deliverable) {
    const char* dir = std::getenv("VX_TEST_MODULE_DIR");
    return std::string(dir != nullptr ? dir : VX_MODULE_DIR) + "/" + deliverable + VX_MODULE_SUFFIX;
}

inline std::shared_ptr<vxhost::ModuleLibrary> LoadModule(const std::string& deliverable) {
    return vxhost::ModuleLibrary::Load(ModulePath(deliverable));
}

// Output buffers are filled with the marker before every block, so a sample the module did
// not write shows up.
using vxhost::MarkerNaN;
inline bool IsMarker(float value) { return vxhost::IsMarkerNaN(value); }

// Finite and not subnormal (zero is fine).
inline bool IsCleanSample(float value) {
    return std::isfinite(value) && (value == 0.0f || std::fpclassify(value) == FP_NORMAL);
}

}  // namespace vxtest
