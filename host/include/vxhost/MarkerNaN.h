/// @file
/// Marker NaNs for testing modules: a host fills a module's output buffers with the marker
/// before each block, so a sample that still holds it afterwards is one the module did not
/// write; the guard marks the samples past the block, which the module must not touch.
#pragma once

#include <bit>
#include <cstdint>

namespace vxhost {

/// The marker's bits: a quiet NaN with a payload of its own, which no arithmetic produces (a
/// signalling NaN could be quietened by an x87 copy, changing its bits).
inline constexpr uint32_t kMarkerNaNBits = 0x7FC0DEADu;
/// The guard's bits, a quiet NaN with another payload.
inline constexpr uint32_t kGuardNaNBits = 0x7FC0BEEFu;

/// The marker for samples a module is to write.
inline float MarkerNaN() { return std::bit_cast<float>(kMarkerNaNBits); }
/// The marker for samples past the block.
inline float GuardNaN() { return std::bit_cast<float>(kGuardNaNBits); }
/// Whether the sample is the marker, bit for bit.
inline bool IsMarkerNaN(float value) { return std::bit_cast<uint32_t>(value) == kMarkerNaNBits; }
/// Whether the sample is the guard, bit for bit.
inline bool IsGuardNaN(float value) { return std::bit_cast<uint32_t>(value) == kGuardNaNBits; }

}  // namespace vxhost
