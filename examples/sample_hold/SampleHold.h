// SampleHold ("VX Sample & Hold"): on each rising edge of Trigger it takes the Input sample
// and glides the Output to it over the Slew time, in a straight line or an exponential
// approach (the Response list). Between triggers the Output holds.
#pragma once

#include <cstdint>

#include "vx/VXModule_base.h"

class SampleHold : public VXModule_base {
public:
    // Pins, in the order GetPinInfo describes them.
    static constexpr int32_t kPinInput = 0;
    static constexpr int32_t kPinTrigger = 1;
    static constexpr int32_t kPinSlew = 2;
    static constexpr int32_t kPinResponse = 3;
    static constexpr int32_t kPinOutput = 4;
    // Items of the Response list.
    static constexpr int16_t kLinear = 0;
    static constexpr int16_t kExponential = 1;

    SampleHold(HostCallback host, intptr_t host_data);

    void Open() override;
    void OnPinChange(VXPin* pin) override;
    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;

    // The two process functions; OnPinChange installs the one Response asks for.
    void ProcessLinear(int32_t start, int32_t count);
    void ProcessExponential(int32_t start, int32_t count);

private:
    // Both process functions are this loop; the shape is fixed at compile time, so the loop
    // never asks which one it is.
    template <int16_t kShape>
    void Glide(int32_t start, int32_t count);
    // Glide length in samples for a Slew sample (1.0 is 10 V; 1 V is 10 ms).
    int32_t GlideSteps(float slew_sample);
    // m_step for the glide from m_value to m_target over m_steps_left (> 0) samples.
    float StepFor(bool exponential) const;

    // Pin fields (buffer addresses and the list item, written by the host and framework).
    float* m_input = nullptr;
    float* m_trigger = nullptr;
    float* m_slew = nullptr;
    int16_t m_response = kLinear;
    float* m_output = nullptr;

    // State kept between runs.
    bool m_trigger_high = false;  // Trigger was above the threshold at the last sample
    float m_value = 0.0f;         // the Output's last sample
    float m_target = 0.0f;        // the sample taken at the last trigger
    float m_step = 0.0f;          // linear: added per sample; exponential: fraction per sample
    int32_t m_steps_left = 0;     // samples of the glide still to go
};
