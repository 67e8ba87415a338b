#include "SampleHold.h"

#include <cmath>
#include <new>

#include "vx/VXPinDescription.h"

namespace {

// A trigger is a rise above 1 V (0.1 in the sample buffer) after a sample at or below it.
constexpr float kTriggerThreshold = 0.1f;
// Slew: 1 V (0.1 in the buffer) stands for 10 ms of glide, so 0..10 V span 0..100 ms.
constexpr double kSlewSecondsPerUnit = 0.1;
// The exponential glide comes within 1 % of its target over the slew time: ln(100).
constexpr double kTimeConstantsPerGlide = 4.605170186;

}  // namespace

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) SampleHold(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "VX Sample & Hold";
    info->identifier = "VX Sample & Hold";
    info->about =
        "VX sample and hold: takes Input on each Trigger edge and glides to it\n"
        "Version 1.0";
}

SampleHold::SampleHold(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
    SetProcessFunction(ProcessFunctionOf<&SampleHold::ProcessLinear>());
}

bool SampleHold::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool SampleHold::GetPinInfo(int32_t index, PinInfo* info) {
    const VXPinDescription pins[] = {
        {&m_input, DIR_INPUT, DT_FSAMPLE, "Input", "0", nullptr},
        {&m_trigger, DIR_INPUT, DT_FSAMPLE, "Trigger", "0", nullptr},
        {&m_slew, DIR_INPUT, DT_FSAMPLE, "Slew", "0", "0,10"},
        {&m_response, DIR_INPUT, DT_LIST, "Response", "0", "Linear=0,Exponential=1"},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
    };
    return VXDescribePin(pins, index, info);
}

void SampleHold::Open() {
    VXModule_base::Open();  // builds the pin table: call it first
    m_trigger_high = false;
    m_value = 0.0f;
    m_target = 0.0f;
    m_step = 0.0f;
    m_steps_left = 0;
    // A glide may start at any sample, so the output is not steady from here on.
    GetPin(kPinOutput)->SendStatus(SampleClock(), STATUS_STREAMING);
}

void SampleHold::OnPinChange(VXPin* pin) {
    // List changes arrive as events, at their exact sample: switch the loop here, never test
    // the setting per sample. A glide in progress goes on in the new shape.
    if (pin->Index() != kPinResponse) return;
    const bool exponential = m_response == kExponential;
    if (exponential) {
        SetProcessFunction(ProcessFunctionOf<&SampleHold::ProcessExponential>());
    } else {
        SetProcessFunction(ProcessFunctionOf<&SampleHold::ProcessLinear>());
    }
    if (m_steps_left > 0) m_step = StepFor(exponential);  // the rest of the glide, reshaped
}

float SampleHold::StepFor(bool exponential) const {
    if (exponential) {
        return static_cast<float>(1.0 - std::exp(-kTimeConstantsPerGlide / m_steps_left));
    }
    return static_cast<float>((static_cast<double>(m_target) - m_value) / m_steps_left);
}

int32_t SampleHold::GlideSteps(float slew_sample) {
    const double seconds = static_cast<double>(slew_sample) * kSlewSecondsPerUnit;
    const double steps = seconds * SampleRate();
    if (!(steps >= 1.0)) return 0;  // no slew (and NaN): jump
    return steps < 1e9 ? static_cast<int32_t>(steps) : 1000000000;
}

void SampleHold::ProcessLinear(int32_t start, int32_t count) { Glide<kLinear>(start, count); }

void SampleHold::ProcessExponential(int32_t start, int32_t count) {
    Glide<kExponential>(start, count);
}

template <int16_t kShape>
void SampleHold::Glide(int32_t start, int32_t count) {
    const float* in = m_input + start;
    const float* trigger = m_trigger + start;
    const float* slew = m_slew + start;
    float* out = m_output + start;
    for (int32_t i = 0; i < count; ++i) {
        const bool high = trigger[i] > kTriggerThreshold;
        if (high && !m_trigger_high) {
            m_target = in[i];
            m_steps_left = GlideSteps(slew[i]);
            if (m_steps_left > 0) m_step = StepFor(kShape == kExponential);
        }
        m_trigger_high = high;
        if (m_steps_left > 0) {
            --m_steps_left;
            // The last sample lands on the target, so the hold afterwards is exact.
            if (m_steps_left == 0) {
                m_value = m_target;
            } else if constexpr (kShape == kExponential) {
                m_value += m_step * (m_target - m_value);
            } else {
                m_value += m_step;
            }
        } else {
            m_value = m_target;
        }
        out[i] = m_value;
    }
}
