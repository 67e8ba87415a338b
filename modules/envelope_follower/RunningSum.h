// The running sums behind the average and RMS measures: the term each sample contributes,
// and the full rebuild that bounds the rounding drift of the running update.
#pragma once

#include <cmath>
#include <cstdint>

namespace contour {

// What one sample adds to the sum: |x| for the average, x * x for the RMS (exact in double).
template <bool kSquares>
inline double SumTerm(float x) {
    const double v = x;
    if constexpr (kSquares) {
        return v * v;
    } else {
        return std::fabs(v);
    }
}

// The sum over the ring `window` of `width` slots from the oldest slot to the newest, rounded
// to 32 bits after each addition as the running update is.
//
// Each addition depends on the rounded result of the one before, so the rebuild is one long
// chain. For the average both operands are floats, and a float addition gives exactly the
// double sum rounded to 32 bits (double has more than twice float's precision, so the double
// rounding is harmless) at a third of the chain's latency. A square needs 48 bits, so the
// RMS sum adds in double.
template <bool kSquares>
inline float RebuildSum(const float* window, int32_t width, int32_t oldest) {
    auto add = [](float sum, float x) {
        if constexpr (kSquares) {
            return static_cast<float>(static_cast<double>(sum) + SumTerm<true>(x));
        } else {
            return sum + std::fabs(x);
        }
    };
    float sum = 0.0f;
    for (int32_t s = oldest; s < width; ++s) sum = add(sum, window[s]);
    for (int32_t s = 0; s < oldest; ++s) sum = add(sum, window[s]);
    return sum;
}

}  // namespace contour
