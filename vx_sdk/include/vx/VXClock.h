/// @file
/// The order of sample clock values, shared by the framework (its event queue and block
/// cutting) and every host (queues and the cutting of process calls at time stamps), so the
/// two sides of the interface agree on which of two stamps comes first.
#pragma once

#include <cstdint>

namespace vx {

/// Whether sample clock value `a` comes before `b`. The 32-bit clock wraps (after 2^32
/// samples, 1.6 hours at 768 kHz), so clock values are ordered by their signed difference,
/// which holds for any two values less than 2^31 samples apart.
constexpr bool ClockBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace vx
