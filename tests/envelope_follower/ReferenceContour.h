// A plain, sample-at-a-time model of the envelope follower, written for clarity rather than
// speed: the held-peak algorithm (the peak is held with the number of samples it stays in the
// window and the window is searched again when it leaves), running sums with a full rebuild
// every 1000 computed samples, and the gate.
//
// Two of the module's choices are mirrored: a change of measure rebuilds the running sum at
// the next computed sample, and a sum that rounding took below zero measures 0.0. Where the
// held peak is not the window's largest absolute value (peak mode left and resumed while the
// held peak was still in the window) the model uses the window's true peak, as the module
// does, and counts those samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace contour_test {

class ReferenceContour {
public:
    explicit ReferenceContour(float sample_rate) : m_rate(sample_rate) {}

    int16_t math = 0;
    int16_t mode = 0;

    // Samples in which the held peak was below the window's true peak.
    int64_t stale_peak_samples = 0;
    int64_t peak_samples = 0;

    // One sample: answers {Output, Preroll}. Width and Nopump are pin samples.
    std::pair<float, float> Step(float in, float denoise, float width_pin, float nopump_pin) {
        const float width_reading = static_cast<float>(static_cast<double>(width_pin) * 10.0);
        const float nopump_reading = static_cast<float>(static_cast<double>(nopump_pin) * 10.0);
        if (m_last_width == 0.0f || std::isnan(m_last_width) ||
            Differs(width_reading, m_last_width) || Differs(nopump_reading, m_last_nopump)) {
            Build(width_reading, nopump_reading);
            m_last_width = width_reading;
            m_last_nopump = nopump_reading;
        }
        const int kind = math == 0 ? 0 : math == 1 ? 1 : 2;
        if (kind != m_sum_kind) {
            m_sum_valid = false;
            m_sum_kind = kind;
        }
        const int32_t w = m_width;

        const float leaving = std::fabs(m_window[static_cast<size_t>(m_pos % w)]);
        m_pos = (m_pos + 1) % w;
        m_window[static_cast<size_t>((m_pos + w - 1) % w)] = in;
        if (m_peak_life > -1) --m_peak_life;

        if (m_fill < w) {
            ++m_fill;
            return {0.0f, 0.0f};
        }
        const float preroll = Slot(0);
        ++m_since_rebuild;

        double measure = 0.0;
        if (math == 0) {
            if (m_peak_life < 0) {
                m_since_rebuild = 0;
                m_peak = 0.0f;
                m_peak_life = 0;
                for (int32_t j = 0; j < w; ++j) {
                    const float v = std::fabs(Slot(j));
                    if (v > m_peak) {
                        m_peak = v;
                        m_peak_life = j;
                    }
                }
                if (m_peak == 0.0f) m_peak_life = w - 1;
            } else if (std::fabs(in) > m_peak) {
                m_peak = std::fabs(in);
                m_peak_life = w - 1;
            }
            float true_peak = 0.0f;
            for (int32_t j = 0; j < w; ++j) {
                const float v = std::fabs(Slot(j));
                if (v > true_peak) true_peak = v;
            }
            ++peak_samples;
            if (m_peak == true_peak) {
                measure = m_peak;
            } else {
                ++stale_peak_samples;
                measure = true_peak;
            }
        } else {
            const bool squares = math != 1;
            auto term = [squares](float x) {
                return squares ? static_cast<double>(x) * x : std::fabs(static_cast<double>(x));
            };
            if (m_sum_valid && m_since_rebuild < 1000) {
                m_sum = static_cast<float>((static_cast<double>(m_sum) - term(leaving)) + term(in));
            } else {
                m_since_rebuild = 0;
                m_sum = 0.0f;
                for (int32_t j = 0; j < w; ++j) {
                    m_sum = static_cast<float>(static_cast<double>(m_sum) + term(Slot(j)));
                }
                m_sum_valid = true;
            }
            const double mean = static_cast<double>(m_sum) / w;
            measure = mean < 0.0 ? 0.0 : squares ? std::sqrt(mean) : mean;
        }
        return {Gate(measure, denoise), preroll};
    }

private:
    static bool Differs(float a, float b) { return a != b && !std::isnan(a) && !std::isnan(b); }

    // j = 0 is the oldest sample in the window, w - 1 the newest.
    float Slot(int32_t j) const { return m_window[static_cast<size_t>((m_pos + j) % m_width)]; }

    void Build(float width_reading, float nopump_reading) {
        const double rate = m_rate;
        double w = std::trunc(rate * width_reading * static_cast<double>(0.001f));
        if (!(w >= 1.0)) w = 1.0;
        if (m_rate < static_cast<float>(w)) w = std::trunc(rate);
        m_width = static_cast<int32_t>(w);
        m_window.assign(static_cast<size_t>(m_width), 0.0f);
        const double hold = std::trunc(rate * nopump_reading * static_cast<double>(0.001f));
        m_nopump =
            std::isnan(hold)                             ? 0
            : hold > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
            : hold < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                         : static_cast<int32_t>(hold);
        m_sum_valid = false;
        m_peak_life = 0;
    }

    float Gate(double measure, float denoise) {
        const int32_t w = m_width;
        const bool edges = mode == 0 || mode == 2;
        if (m_ramp_up) {
            if (m_ramp_pos++ >= w) m_ramp_up = false;
        } else if (m_ramp_down) {
            if (m_ramp_pos++ >= w) {
                m_gate_open = false;
                m_ramp_down = false;
            }
        }
        if (measure > denoise) {
            if (!m_gate_open && edges) {
                m_ramp_up = true;
                m_ramp_down = false;
                m_ramp_pos = 1;
            }
            m_gate_open = true;
            m_nopump_count = 0;
        } else if (m_gate_open && !m_ramp_down) {
            if (++m_nopump_count >= m_nopump) {
                if (edges) {
                    m_ramp_down = true;
                    m_ramp_up = false;
                    m_ramp_pos = 1;
                } else {
                    m_gate_open = false;
                }
            }
        }
        double level = !m_gate_open ? 0.0 : mode == 0 ? measure : 1.0;
        if (m_ramp_up) {
            level *= static_cast<double>(m_ramp_pos) / w;
        } else if (m_ramp_down) {
            level *= 1.0 - static_cast<double>(m_ramp_pos) / w;
        }
        return static_cast<float>(level);
    }

    float m_rate;
    std::vector<float> m_window;
    int32_t m_width = 1;
    int32_t m_pos = 0;
    int32_t m_nopump = 0;
    int32_t m_nopump_count = 0;
    bool m_gate_open = false;
    float m_sum = 0.0f;
    float m_peak = 0.0f;
    int32_t m_peak_life = 0;
    int32_t m_fill = 0;
    int32_t m_since_rebuild = 0;
    bool m_sum_valid = false;
    bool m_ramp_up = false;
    bool m_ramp_down = false;
    int32_t m_ramp_pos = 0;
    float m_last_width = 0.0f;
    float m_last_nopump = 0.0f;
    int m_sum_kind = 0;
};

}  // namespace contour_test
