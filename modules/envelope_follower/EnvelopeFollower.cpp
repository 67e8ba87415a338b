#include "EnvelopeFollower.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "RunningSum.h"
#include "vx/VXDenormalGuard.h"
#include "vx/VXPinDescription.h"

namespace {

// A Width or Nopump pin sample as the reading in milliseconds: volts, rounded to 32 bits.
inline float Reading(float sample) {
    return static_cast<float>(static_cast<double>(sample) * EnvelopeFollower::kVoltsPerUnit);
}

// Two readings differ only when both are numbers: a comparison with NaN counts as equal.
inline bool Differs(float a, float b) { return a != b && !std::isnan(a) && !std::isnan(b); }

// rate x reading x 0.001, in double precision, truncated toward zero.
inline double SamplesFor(float rate, float reading) {
    return std::trunc(static_cast<double>(rate) * static_cast<double>(reading) *
                      static_cast<double>(EnvelopeFollower::kSecondsPerMs));
}

// One second at `rate`, as a window length.
int32_t OneSecond(float rate) {
    if (!(rate >= static_cast<float>(EnvelopeFollower::kMinWindow))) {
        return EnvelopeFollower::kMinWindow;
    }
    if (rate >= static_cast<float>(EnvelopeFollower::kMaxWindow)) {
        return EnvelopeFollower::kMaxWindow;
    }
    return static_cast<int32_t>(rate);
}

int32_t WindowLength(float rate, float width_reading) {
    const double samples = SamplesFor(rate, width_reading);
    if (!(samples >= EnvelopeFollower::kMinWindow)) return EnvelopeFollower::kMinWindow;
    if (static_cast<float>(samples) > rate) return OneSecond(rate);
    if (samples > EnvelopeFollower::kMaxWindow) return EnvelopeFollower::kMaxWindow;
    return static_cast<int32_t>(samples);
}

// The hold time has no bounds of its own; only what does not fit 32 bits is clamped.
int32_t HoldLength(float rate, float nopump_reading) {
    const double samples = SamplesFor(rate, nopump_reading);
    if (std::isnan(samples)) return 0;
    if (samples >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (samples <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(samples);
}

}  // namespace

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) EnvelopeFollower(host, host_data);
}

// Every line of the about text that has text ends with one blank; the last has no line break.
void VXDescribeModule(ModuleInfo* info) {
    info->name = "Contoura2";
    info->identifier = "WLN Contoura2";
    info->about =
        "Contoura v.2.0.1 \n"
        "by WLN \n"
        "20 January 2012 \n"
        "\n"
        "Free software: use, copy and change it as you like. \n"
        "It comes without warranty of any kind. \n"
        "\n"
        "This module implements an envelope follower with noise gate, for making an envelope "
        "or a gate from an analog input and for de-noising a signal. \n"
        "\n"
        "The envelope is the peak, the average absolute value or the RMS of the input over a "
        "WIDTH interval (default 1 ms). When it exceeds the noise threshold (DENOISE=.0001 by "
        "default), the output is the continuous envelope, a rectangle (a gate signal) or a "
        "trapezoid whose leading and trailing edges are WIDTH wide. \n"
        "\n"
        "PREROLL is a WIDTH-delayed copy of the input. Use it in place of the input to hide "
        "the latency of the envelope. \n"
        "\n"
        "The envelope output multiplied by PREROLL, with the trapezoid shape, makes a "
        "*denoiser*. \n"
        "\n"
        "The NOPUMP parameter gives hysteresis: brief dropouts below the threshold do not "
        "close the rectangle or trapezoid, which would cause a 'pumping' sound. \n"
        "\n"
        "Revision History \n"
        "---------------- \n"
        "v.1.01 (2009-03-14): the preroll output updates properly. v.2.0 (2011-06-02): new "
        "version, named Contoura2, exposes width and nopump as inputs. v.2.0.1 (2012-01-20): "
        "rebuild with speed optimizations. ";
}

EnvelopeFollower::EnvelopeFollower(HostCallback host, intptr_t host_data)
    : VXModule_base(host, host_data) {}

// Close releases the window; this only covers an object destroyed without it.
EnvelopeFollower::~EnvelopeFollower() { ReleaseWindow(); }

bool EnvelopeFollower::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool EnvelopeFollower::GetPinInfo(int32_t index, PinInfo* info) {
    const VXPinDescription pins[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr},
        {&m_denoise, DIR_INPUT, DT_FSAMPLE, "Denoise", ".01", nullptr},
        {&m_width_ms, DIR_INPUT, DT_FSAMPLE, "Width ms", "1", nullptr},
        {&m_nopump_ms, DIR_INPUT, DT_FSAMPLE, "Nopump ms", "100", nullptr},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
        {&m_preroll, DIR_OUTPUT, DT_FSAMPLE, "Preroll", nullptr, nullptr},
        {&m_math, DIR_PARAMETER, DT_LIST, "Math", "0", "peak=0,avgabs=1,rms=2"},
        {&m_mode, DIR_PARAMETER, DT_LIST, "Mode", "0", "continuous=0,rectangle=1,trapezoid=2"},
    };
    return VXDescribePin(pins, index, info);
}

void EnvelopeFollower::Open() {
    SetProcessFunction(ProcessFunctionOf<&EnvelopeFollower::ProcessSamples>());
    VXModule_base::Open();
    m_sum = 0.0f;
    m_fill = 0;
    m_sliding_peak.Reset();
    m_since_rebuild = 0;
    m_pos = 0;
    m_last_nopump = 0.0f;
    m_last_width = 0.0f;
    m_sum_valid = false;
    m_gate.Reset();
    m_sum_measure = kPeak;
    // The buffer is had here, for the longest window at this rate, so that window builds in
    // the sample routine do not allocate. If it cannot be had, builds fall back to a window
    // of one sample.
    Reserve(OneSecond(SampleRate()));
    GetPin(kPinOutput)->SendStatus(SampleClock(), STATUS_STREAMING);
    GetPin(kPinPreroll)->SendStatus(SampleClock(), STATUS_STREAMING);
}

void EnvelopeFollower::Close() { ReleaseWindow(); }

void EnvelopeFollower::ReleaseWindow() {
    delete[] m_storage;
    m_storage = nullptr;
    m_capacity = 0;
    m_window = nullptr;
    m_sliding_peak.Restart(nullptr);
    delete[] m_chain_sums;
    delete[] m_chain_starts;
    m_chain_sums = nullptr;
    m_chain_starts = nullptr;
    m_chains.Attach(nullptr, nullptr, 0);
}

bool EnvelopeFollower::Reserve(int32_t width) {
    if (width <= m_capacity) return true;
    // Grown for a whole second at the current rate, so that the next builds at this rate
    // fit (the sample rate may have changed since open); failing that, for this window only.
    const int32_t second = std::max(width, OneSecond(SampleRate()));
    for (const int32_t capacity : {second, width}) {
        const auto slots = static_cast<size_t>(capacity);
        if (slots > std::numeric_limits<size_t>::max() / (2 * sizeof(float))) continue;
        float* storage = new (std::nothrow) float[2 * slots];
        if (storage == nullptr) continue;
        delete[] m_storage;
        m_storage = storage;
        m_capacity = capacity;
        // Nothing may point into the storage just released.
        m_window = nullptr;
        m_sliding_peak.Restart(nullptr);
        ReserveChains(capacity);
        return true;
    }
    return false;
}

void EnvelopeFollower::ReserveChains(int32_t width) {
    delete[] m_chain_sums;
    delete[] m_chain_starts;
    const int32_t slots = contour::RebuildChains::SlotsFor(width, kRebuildInterval);
    m_chain_sums = new (std::nothrow) float[static_cast<size_t>(slots)];
    m_chain_starts = new (std::nothrow) uint32_t[static_cast<size_t>(slots)];
    // Without them every rebuild is a direct one.
    const bool had = m_chain_sums != nullptr && m_chain_starts != nullptr;
    m_chains.Attach(m_chain_sums, m_chain_starts, had ? slots : 0);
}

void EnvelopeFollower::BuildWindow(float width_reading, float nopump_reading) {
    const float rate = SampleRate();
    int32_t width = WindowLength(rate, width_reading);
    float* suffix_peaks;
    if (Reserve(width)) {
        m_window = m_storage;
        suffix_peaks = m_storage + m_capacity;
    } else {
        width = kMinWindow;
        m_window = m_capacity >= width ? m_storage : m_fallback;
        suffix_peaks = m_capacity >= width ? m_storage + m_capacity : m_fallback + 1;
    }
    std::fill(m_window, m_window + width, 0.0f);
    m_width = width;
    m_pos %= width;
    m_gate.SetHold(HoldLength(rate, nopump_reading));
    m_chains.Prepare(width, kRebuildInterval);
    m_chains.Plan(m_fill);
    // The next computed sample rebuilds the running sum and rescans the peak.
    m_sum_valid = false;
    m_sliding_peak.Restart(suffix_peaks);
}

bool EnvelopeFollower::NeedsBuild(float width_reading, float nopump_reading) const {
    return m_last_width == 0.0f || std::isnan(m_last_width) ||
           Differs(width_reading, m_last_width) || Differs(nopump_reading, m_last_nopump);
}

void EnvelopeFollower::ProcessSamples(int32_t start, int32_t count) {
    if (count <= 0) return;
    // Means of tiny signals and edges scaling a small measure would otherwise produce
    // subnormal outputs, slow to compute and to pass on.
    VXDenormalGuard guard;
    // Math and Mode change only through events, which fall between runs: choose the
    // specialised loop once per run.
    const Measure measure = MeasureOf(m_math);
    if (measure != m_sum_measure) {
        // The running sum is not kept in peak mode and means another thing in the other
        // mode: rebuild it at the first computed sample rather than go on from a stale one.
        m_sum_valid = false;
        m_sum_measure = static_cast<int16_t>(measure);
        if (measure == kAverage) {
            m_chains.Replan<false>(m_fill, m_window, m_pos);
        } else if (measure == kRms) {
            m_chains.Replan<true>(m_fill, m_window, m_pos);
        } else {
            m_chains.Forget();
        }
    }
    const Shape shape = ShapeOf(m_mode);
    switch (measure) {
        case kPeak:
            if (shape == kContinuous) return Run<kPeak, kContinuous>(start, count);
            if (shape == kTrapezoid) return Run<kPeak, kTrapezoid>(start, count);
            return Run<kPeak, kRectangle>(start, count);
        case kAverage:
            if (shape == kContinuous) return Run<kAverage, kContinuous>(start, count);
            if (shape == kTrapezoid) return Run<kAverage, kTrapezoid>(start, count);
            return Run<kAverage, kRectangle>(start, count);
        case kRms:
            if (shape == kContinuous) return Run<kRms, kContinuous>(start, count);
            if (shape == kTrapezoid) return Run<kRms, kTrapezoid>(start, count);
            return Run<kRms, kRectangle>(start, count);
    }
}

template <EnvelopeFollower::Measure kMeasure, EnvelopeFollower::Shape kShape>
void EnvelopeFollower::Run(int32_t start, int32_t count) {
    constexpr bool kSquares = kMeasure == kRms;
    const float* in = m_in + start;
    const float* denoise = m_denoise + start;
    const float* width_ms = m_width_ms + start;
    const float* nopump_ms = m_nopump_ms + start;
    float* output = m_output + start;
    float* preroll = m_preroll + start;

    // The hot state lives in locals through the run and goes back at its end (and around a
    // window build, which reads and writes it).
    int32_t width = m_width;
    int32_t pos = m_pos;
    float* window = m_window;
    contour::SlidingPeak sliding_peak = m_sliding_peak;
    int32_t fill = m_fill;
    int32_t since_rebuild = m_since_rebuild;
    float sum = m_sum;
    bool sum_valid = m_sum_valid;

    // Pin samples equal to the previous sample's give the same readings, which did not call
    // for a build then and do not now: only a change of pin sample needs the full test.
    // While the Width reading is 0.0 or NaN every sample builds.
    float width_pin = std::numeric_limits<float>::quiet_NaN();
    float nopump_pin = std::numeric_limits<float>::quiet_NaN();
    bool build_every_sample = true;

    for (int32_t k = 0; k < count; ++k) {
        const float x = in[k];
        if (build_every_sample || width_ms[k] != width_pin || nopump_ms[k] != nopump_pin)
            [[unlikely]] {
            width_pin = width_ms[k];
            nopump_pin = nopump_ms[k];
            const float width_reading = Reading(width_pin);
            const float nopump_reading = Reading(nopump_pin);
            if (NeedsBuild(width_reading, nopump_reading)) {
                m_pos = pos;
                m_fill = fill;
                m_sliding_peak = sliding_peak;
                BuildWindow(width_reading, nopump_reading);
                m_last_width = width_reading;
                m_last_nopump = nopump_reading;
                width = m_width;
                pos = m_pos;
                window = m_window;
                sliding_peak = m_sliding_peak;
                sum_valid = m_sum_valid;
            }
            build_every_sample = m_last_width == 0.0f || std::isnan(m_last_width);
        }

        // Ring step: the new sample takes the slot of the oldest one.
        const float leaving = window[pos];
        window[pos] = x;
        pos = pos + 1 == width ? 0 : pos + 1;

        sliding_peak.Take(x);
        if constexpr (kMeasure != kPeak) {
            if (m_chains.Enabled()) m_chains.Take<kSquares>(x);
        }

        if (fill < width) {
            ++fill;
            output[k] = 0.0f;
            preroll[k] = 0.0f;
            continue;
        }
        const float delayed = window[pos];
        ++since_rebuild;

        double measure;
        if constexpr (kMeasure == kPeak) {
            if (sliding_peak.Expired()) {
                sliding_peak.Rescan(window, width, pos);
                since_rebuild = 0;
            }
            measure = sliding_peak.Peak(pos);
        } else {
            const bool rebuild = !(sum_valid && since_rebuild < kRebuildInterval);
            if (!rebuild) {
                sum = static_cast<float>(
                    (static_cast<double>(sum) - contour::SumTerm<kSquares>(leaving)) +
                    contour::SumTerm<kSquares>(x));
            } else {
                since_rebuild = 0;
                if (!(m_chains.Enabled() && m_chains.Finished<kSquares>(sum))) {
                    sum = contour::RebuildSum<kSquares>(window, width, pos);
                }
                sum_valid = true;
            }
            // Rounding can take the running sum of a window falling silent below zero; the
            // measure of a sum of non-negative terms is then 0.0, not negative or NaN.
            const double mean = static_cast<double>(sum) / width;
            if constexpr (kSquares) {
                measure = mean < 0.0 ? 0.0 : std::sqrt(mean);
            } else {
                measure = mean < 0.0 ? 0.0 : mean;
            }
        }

        output[k] = m_gate.Step<kShape>(measure, denoise[k], width);
        preroll[k] = delayed;
    }

    m_pos = pos;
    m_sliding_peak = sliding_peak;
    m_fill = fill;
    m_since_rebuild = since_rebuild;
    m_sum = sum;
    m_sum_valid = sum_valid;
}
