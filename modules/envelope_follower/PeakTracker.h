// The peak of a sliding window in constant time per sample, by blocks of W samples.
//
// At a rescan the whole window is one block: its suffix maxima (for each slot, the largest
// absolute value from that slot to the newest sample) are stored beside the window. For the
// next W - 1 samples the window is a tail of that block plus the samples taken since, so its
// peak is the suffix maximum of the oldest slot or the largest absolute value taken since,
// whichever is larger. After W samples the block has left the window and the next rescan
// starts a new one. The rescan costs W steps once per W samples, with no branch that depends
// on the signal, so a falling input costs no more than noise.
#pragma once

#include <cmath>
#include <cstdint>

namespace contour {

// The larger of a and b, where a value that is not a number never counts as larger: a NaN
// input sample then takes no part in the peak, as if it were silent.
inline float LargerPeak(float a, float b) { return b > a ? b : a; }

// Suffix maxima of the absolute values in the ring `window` of `width` slots whose oldest
// sample is in slot `oldest`: suffix[s] covers slot s through the newest sample.
inline void ComputeSuffixPeaks(const float* window, float* suffix, int32_t width, int32_t oldest) {
    float peak = 0.0f;
    // Newest to oldest: slots oldest - 1 .. 0, then width - 1 .. oldest.
    for (int32_t s = oldest - 1; s >= 0; --s) {
        const float v = std::fabs(window[s]);
        peak = LargerPeak(peak, v);
        suffix[s] = peak;
    }
    for (int32_t s = width - 1; s >= oldest; --s) {
        const float v = std::fabs(window[s]);
        peak = LargerPeak(peak, v);
        suffix[s] = peak;
    }
}

}  // namespace contour
