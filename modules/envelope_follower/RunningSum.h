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
template <bool kSquares>
inline float RebuildSum(const float* window, int32_t width, int32_t oldest) {
    float sum = 0.0f;
    for (int32_t s = oldest; s < width; ++s) {
        sum = static_cast<float>(static_cast<double>(sum) + SumTerm<kSquares>(window[s]));
    }
    for (int32_t s = 0; s < oldest; ++s) {
        sum = static_cast<float>(static_cast<double>(sum) + SumTerm<kSquares>(window[s]));
    }
    return sum;
}

}  // namespace contour
