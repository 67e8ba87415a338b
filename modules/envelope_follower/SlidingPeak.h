// The peak of contour's sliding window in constant time per sample, by blocks of W samples.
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

class SlidingPeak {
public:
    // Nothing taken yet; the first computed sample rescans.
    void Reset() {
        m_peak = 0.0f;
        m_peak_life = 0;
    }

    // The window was built anew: suffix maxima go to `suffix_peaks` (one slot per window
    // slot, owned by the caller), and the next computed sample rescans. The peak taken since
    // the last rescan stays.
    void Restart(float* suffix_peaks) {
        m_suffix_peaks = suffix_peaks;
        m_peak_life = 0;
    }

    // Every sample taken into the window, in the fill phase and in every measure, so that a
    // return to the peak measure finds the peak current.
    void Take(float x) {
        m_peak = LargerPeak(m_peak, std::fabs(x));
        if (m_peak_life > -1) --m_peak_life;
    }

    // The block of the last rescan has left the window.
    bool Expired() const { return m_peak_life < 0; }

    // Starts a new block from the ring `window` of `width` slots whose oldest sample is in
    // slot `oldest`.
    void Rescan(const float* window, int32_t width, int32_t oldest) {
        float* suffix = m_suffix_peaks;
        float peak = 0.0f;
        // Newest to oldest: slots oldest - 1 .. 0, then width - 1 .. oldest.
        for (int32_t s = oldest - 1; s >= 0; --s) {
            peak = LargerPeak(peak, std::fabs(window[s]));
            suffix[s] = peak;
        }
        for (int32_t s = width - 1; s >= oldest; --s) {
            peak = LargerPeak(peak, std::fabs(window[s]));
            suffix[s] = peak;
        }
        m_peak = 0.0f;
        m_peak_life = width - 1;
    }

    // The window's peak, with its oldest sample in slot `oldest`.
    float Peak(int32_t oldest) const { return LargerPeak(m_suffix_peaks[oldest], m_peak); }

private:
    float* m_suffix_peaks = nullptr;  // suffix maxima of the last rescan, beside the window
    float m_peak = 0.0f;              // largest |x| taken since the last rescan
    int32_t m_peak_life = 0;          // samples until the rescanned samples have all left the
                                      // window; below zero the suffix maxima have expired
};

}  // namespace contour
