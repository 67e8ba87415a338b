// The gate stage of EnvelopeFollower: turns the measure of each computed sample into the
// Output sample. Included by EnvelopeFollower.cpp only.
//
// States: closed; opening (leading edge); open; closing (trailing edge). The gate opens as
// soon as the measure is above the threshold and closes once it has stayed at or below it for
// the hold time; the continuous and trapezoid shapes open and close through edges one window
// long, so that a gated signal does not click. An edge, once started, runs to its end even if
// the shape changes meanwhile.
#pragma once

#include "EnvelopeFollower.h"

template <EnvelopeFollower::Shape kShape>
float EnvelopeFollower::GateStep(double measure, float denoise) {
    constexpr bool kEdges = kShape != kRectangle;

    // Advance the edge in progress; its last step ends it (a trailing edge closes the gate).
    if (m_ramp_up) {
        const int32_t step = m_ramp_pos;
        m_ramp_pos = step + 1;
        if (step >= m_width) m_ramp_up = false;
    } else if (m_ramp_down) {
        const int32_t step = m_ramp_pos;
        m_ramp_pos = step + 1;
        if (step >= m_width) {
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
        level *= static_cast<double>(m_ramp_pos) / m_width;
    } else if (m_ramp_down) {
        level *= 1.0 - static_cast<double>(m_ramp_pos) / m_width;
    }
    return static_cast<float>(level);
}
