// The 76 ladder kernels: every row of the variant tables (LadderRows.h) in both versions, as
// the module installs them, and what they keep in the module between runs.
#pragma once

#include <cstdint>
#include <type_traits>

#include "LadderPlan.h"
#include "vx/VXProcessFunction.h"

namespace ladder {

// The versions of a row (the "(Version)" pin: item 0 Clear, any other Furry). Clear and Furry
// compute the same formulas with the same constants. They differ only in the precision of the
// working values within a sample: Clear carries the whole ladder of one sample (stage inputs,
// limiters, bass boost, feedback product, output mix) in double and rounds only what it
// stores; Furry rounds every intermediate result to single precision. Both store the stage
// states and the feedback term as 32-bit floats after every sample, and both run the
// coefficient update in double, rounding the stored coefficient fields to 32 bits.
enum class Version : uint8_t { kClear = 0, kFurry = 1 };

inline Version VersionOf(int16_t item) { return item != 0 ? Version::kFurry : Version::kClear; }

// The type of a version's working values within a sample.
template <Version V>
using Working = std::conditional_t<V == Version::kFurry, float, double>;

// The installable kernel of a row and version.
const ProcessFunction& Kernel(int row, Version version);

// What the coefficient set in force was made from: the key of the coefficient cache
// (LadderPlan.h explains it).
struct CoefSource {
    int32_t kernel = -1;         // the kernel that built it (-1: none yet)
    uint32_t fields[5] = {};     // the bits of the stored fields it was built from: m_cutoff_coef,
                                 // m_coef_a, m_coef_b, m_coef_c and m_res_gain
    bool computed = false;       // an update of that kernel computed those fields,
    uint32_t zing = 0;           // with these bits of the zing
    uint32_t two_over_rate = 0;  // and of 2 / rate
};

}  // namespace ladder
