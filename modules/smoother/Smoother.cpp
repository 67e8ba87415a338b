#include "Smoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "vx/VXPinDescription.h"

namespace {

// The table's pitch reference: entry 5 (a reading of 6 mV) lasts one period of 440 Hz, and
// each further volt halves the duration.
constexpr double kReferenceHz = 440.0;
constexpr int32_t kReferenceEntry = 5;
constexpr double kEntriesPerVolt = 1000.0;

// 1.0 in a sample buffer stands for 10 V.
constexpr double kVoltsPerUnit = 10.0;

}  // namespace

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) Smoother(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "B-Smooth";
    info->identifier = "Brennmoor Smoother";
    info->about =
        "Brennmoor smoother: straight-line segments, one octave per volt\n"
        "Version 0.8\n"
        "www.brennmoor.example";
}

Smoother::Smoother(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
    SetProcessFunction(ProcessFunctionOf<&Smoother::ProcessSamples>());
}

Smoother::~Smoother() = default;

bool Smoother::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool Smoother::GetPinInfo(int32_t index, PinInfo* info) {
    const VXPinDescription pins[] = {
        {&m_input, DIR_INPUT, DT_FSAMPLE, "Input", "0", nullptr},
        {&m_smooth_rate, DIR_INPUT, DT_FSAMPLE, "Smooth Rate", "5", nullptr},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
    };
    return VXDescribePin(pins, index, info);
}

void Smoother::Open() {
    VXModule_base::Open();
    m_steps_left = 0;
    m_from = 0.0f;
    m_to = 0.0f;
    m_value = 0.0f;
    m_step = 0.0f;
    // Segment lengths follow the rate of this open; a later rate change waits for the next.
    m_rate_at_open = SampleRate();
    BuildPeriodTable();
}

void Smoother::BuildPeriodTable() {
    // Each step is rounded to float on its own, so the table comes out the same on every
    // platform whatever precision pow works in.
    for (int32_t i = 0; i < kPeriodTableSize; ++i) {
        const float entry = static_cast<float>(i);
        const float octaves =
            static_cast<float>((static_cast<double>(entry) - kReferenceEntry) / kEntriesPerVolt);
        const float ratio = static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
        m_period_table[i] = static_cast<float>(1.0 / (kReferenceHz * static_cast<double>(ratio)));
    }
}

float Smoother::PeriodAt(float volts) const {
    const float a = static_cast<float>(static_cast<double>(volts) * kEntriesPerVolt - 1.0);
    // From the last entry on the interpolation weight of the neighbour is zero; answering
    // here also keeps an infinite reading from turning into inf * 0.
    if (!(a < static_cast<float>(kPeriodTableLast))) return m_period_table[kPeriodTableLast];
    // Below the first entry (readings under 1 mV) the weight goes negative and the duration
    // extends a little beyond entry 0.
    const int32_t i = a > 0.0f ? static_cast<int32_t>(a) : 0;
    const float f = static_cast<float>(static_cast<double>(a) - i);
    const int32_t j = std::min(i + 1, kPeriodTableLast);
    const double low = m_period_table[i];
    const double high = m_period_table[j];
    return static_cast<float>(low + static_cast<double>(f) * (high - low));
}

int32_t Smoother::SegmentSteps(float rate_sample) const {
    const float volts = static_cast<float>(static_cast<double>(rate_sample) * kVoltsPerUnit);
    const double steps = static_cast<double>(PeriodAt(volts)) * static_cast<double>(m_rate_at_open);
    // Truncation toward zero; a sample rate the host set to something absurd (negative, not
    // a number, huge) must not turn into an out-of-range conversion.
    if (!(steps >= 1.0)) return 0;
    if (steps >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(steps);
}

void Smoother::ProcessSamples(int32_t start, int32_t count) {
    if (count <= 0) return;
    const float* in = m_input + start;
    float* out = m_output + start;
    if (!GetPin(kPinSmoothRate)->IsConnected()) {
        // memmove: a host may hand the same buffer for input and output.
        std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    const float* rate = m_smooth_rate + start;

    // Locals, so the compiler need not assume the output buffer overlaps the segment state.
    int32_t steps_left = m_steps_left;
    float value = m_value;
    float step = m_step;
    // The rate usually holds still for many segments: look its length up again only when the
    // sample differs from the last one looked up in this run.
    float looked_up_rate = -1.0f;  // never equal to a rate that starts a segment
    int32_t looked_up_steps = 0;
    for (int32_t k = 0; k < count; ++k) {
        const float r = rate[k];
        const float x = in[k];
        if (!(r > 0.0f)) {
            // Pass-through; the segment waits where it stood for the rate to come back.
            out[k] = x;
        } else if (steps_left > 0) {
            value += step;
            --steps_left;
            out[k] = value;
        } else {
            // The rate is read only here, so a change during a segment waits for the next.
            m_from = m_to;
            m_to = x;
            if (r != looked_up_rate) {
                looked_up_rate = r;
                looked_up_steps = SegmentSteps(r);
            }
            steps_left = looked_up_steps;
            if (steps_left > 0) {
                step =
                    static_cast<float>((static_cast<double>(m_to) - static_cast<double>(m_from)) /
                                       static_cast<double>(static_cast<float>(steps_left)));
            }
            value = m_from;
            out[k] = value;
        }
    }
    m_steps_left = steps_left;
    m_value = value;
    m_step = step;
}

void Smoother::OnPinChange(VXPin*) {
    // The output streams as much as the busier of the two inputs.
    const int32_t status = std::max(GetPin(kPinInput)->Status(), GetPin(kPinSmoothRate)->Status());
    GetPin(kPinOutput)->SendStatus(SampleClock(), status);
}
