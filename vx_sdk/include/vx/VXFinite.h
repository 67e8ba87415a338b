/// @file
/// Finds samples that are not finite (NaN or infinity), four at a time. A module that must keep
/// bad numbers out of its state tests a run once before its loop instead of every sample in
/// it; a host or a bridge finds them in what a module wrote, or hands on zeros in their place.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

/// The scan behind VXCountNonFinite and VXCopyFinite.
namespace vx_finite {

#if defined(__GNUC__)
/// Unsigned 32-bit lanes in one vector of `Bytes` bytes.
template <int Bytes>
struct LanesOf;
/// Four lanes.
template <>
struct LanesOf<16> {
    using Type = uint32_t __attribute__((vector_size(16)));  ///< the vector
};
/// Eight lanes.
template <>
struct LanesOf<32> {
    using Type = uint32_t __attribute__((vector_size(32)));  ///< the vector
};
#endif

/// Counts which of the first `count` samples at `from` are not finite (a float's exponent
/// bits are then all set); with `Copy`, also writes the samples to `to`, with a zero in place
/// of each such sample. `Bytes` is the width of the vectors it works in: 16 fits every x86-64
/// processor; 32 (eight samples at a time) only code built for AVX2 should ask for, since
/// without it the compiler splits each 32-byte operation through memory, five times slower.
template <bool Copy, int Bytes = 16>
inline uint32_t Scan(const float* from, float* to, int32_t count) {
    uint32_t total = 0;
    int32_t i = 0;
#if defined(__GNUC__)
    using Lanes = typename LanesOf<Bytes>::Type;
    constexpr uint32_t kExponent = 0x7F800000u;
    constexpr int32_t kWidth = Bytes / static_cast<int32_t>(sizeof(uint32_t));
    Lanes bad_lanes{};
    for (; i + kWidth <= count; i += kWidth) {
        Lanes bits;
        std::memcpy(&bits, from + i, sizeof bits);
        const Lanes bad = (bits & kExponent) == kExponent;  // all ones where not finite
        bad_lanes -= bad;
        if constexpr (Copy) {
            bits &= ~bad;
            std::memcpy(to + i, &bits, sizeof bits);
        }
    }
    for (int32_t lane = 0; lane < kWidth; ++lane) total += bad_lanes[lane];
#endif
    for (; i < count; ++i) {
        const bool finite = std::isfinite(from[i]);
        if constexpr (Copy) to[i] = finite ? from[i] : 0.0f;
        total += finite ? 0u : 1u;
    }
    return total;
}

}  // namespace vx_finite

/// How many of the first `count` samples at `samples` are NaN or infinite.
inline uint32_t VXCountNonFinite(const float* samples, int32_t count) {
    return vx_finite::Scan<false>(samples, nullptr, count);
}

/// Copies `count` samples from `from` to `to` (which must not overlap), with a zero in place
/// of each that is NaN or infinite; returns how many it replaced.
inline uint32_t VXCopyFinite(const float* from, float* to, int32_t count) {
    return vx_finite::Scan<true>(from, to, count);
}
