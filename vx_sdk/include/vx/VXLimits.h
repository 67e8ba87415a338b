/// @file
/// Limits both sides of the interface hold to, so a module and a host agree on them.
#pragma once

#include <cstdint>

namespace vx {

/// The most pins a module describes and a host reads. Descriptions are asked for from pin 0
/// upward until the module answers no; this bounds a module that answers yes for ever.
inline constexpr int32_t kMaxPins = 4096;

}  // namespace vx
