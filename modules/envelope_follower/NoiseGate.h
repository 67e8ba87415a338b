// The noise gate of contour: turns the measure of each computed sample into the Output sample.
//
// States: closed; opening (leading edge); open; closing (trailing edge). The gate opens as
// soon as the measure is above the threshold and closes once it has stayed at or below it for
// the hold time; the continuous and trapezoid shapes open and close through edges one window
// long, so that a gated signal does not click. An edge, once started, runs to its end even if
// the shape changes meanwhile.
#pragma once

#include <cstdint>

namespace contour {

class NoiseGate {
public:
    // Output shapes (the Mode pin), as the per-sample step is specialised.
    enum Shape { kContinuous = 0, kRectangle = 1, kTrapezoid = 2 };

    // Closed, with the hold count cleared. The hold time and the edge step stay.
    void Reset() {
        m_nopump_count = 0;
        m_gate_open = false;
        m_ramp_down = false;
        m_ramp_up = false;
    }

    // Samples at or below the threshold that close the gate; zero or less closes it at the
    // first such sample.
    void SetHold(int32_t samples) { m_nopump = samples; }

    // One computed sample: the Output sample for `measure` against the threshold `denoise`,
    // with edges `width` samples long. Always inlined: a call per sample in the process loops
    // costs a fifth to two fifths of their time.
    template <Shape kShape>
    [[gnu::always_inline]] inline float Step(double measure, float denoise, int32_t width);

private:
    int32_t m_nopump = 0;        // hold time in samples
    int32_t m_nopump_count = 0;  // consecutive samples at or below the threshold, gate open
    bool m_gate_open = false;
    bool m_ramp_up = false;    // leading edge in progress
    bool m_ramp_down = false;  // trailing edge in progress
    int32_t m_ramp_pos = 0;    // step of the edge in progress
};

template <NoiseGate::Shape kShape>
float NoiseGate::Step(double measure, float denoise, int32_t width) {
    constexpr bool kEdges = kShape != kRectangle;

    // Advance the edge in progress; its last step ends it (a trailing edge closes the gate).
    if (m_ramp_up) {
        const int32_t step = m_ramp_pos;
        m_ramp_pos = step + 1;
        if (step >= width) m_ramp_up = false;
    } else if (m_ramp_down) {
        const int32_t step = m_ramp_pos;
        m_ramp_pos = step + 1;
        if (step >= width) {
            m_gate_open = false;
            m_ramp_down = false;
        }
    }

    if (measure > denoise) {
        // Above the threshold during a trailing edge the edge still runs out: the gate is
        // open, so only the hold restarts, and the gate reopens after it closed.
        if (kEdges && !m_gate_open) {
            m_ramp_up = true;
            m_ramp_down = false;
            m_ramp_pos = 1;
        }
        m_gate_open = true;
        m_nopump_count = 0;
    } else if (m_gate_open && !m_ramp_down) {
        // At or below the threshold (or not a number): the hold runs down.
        ++m_nopump_count;
        if (m_nopump_count >= m_nopump) {
            if constexpr (kEdges) {
                m_ramp_down = true;
                m_ramp_up = false;
                m_ramp_pos = 1;
            } else {
                m_gate_open = false;
            }
        }
    }

    if (!m_gate_open) return 0.0f;
    double level = kShape == kContinuous ? measure : 1.0;
    if (m_ramp_up) {
        level *= static_cast<double>(m_ramp_pos) / width;
    } else if (m_ramp_down) {
        level *= 1.0 - static_cast<double>(m_ramp_pos) / width;
    }
    return static_cast<float>(level);
}

}  // namespace contour
