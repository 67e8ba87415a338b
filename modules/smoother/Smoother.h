// Smoother ("B-Smooth"): turns a stepped or jittery input into straight-line segments. At the
// end of each segment the current input sample becomes the next target, and the output moves
// linearly from the previous target to it. The segment length comes from the Smooth Rate
// input, one octave per volt, through a table of durations built at open.
#pragma once

#include <cstdint>

#include "vx/VXModule_base.h"

class Smoother : public VXModule_base {
public:
    static constexpr int32_t kPinInput = 0;
    static constexpr int32_t kPinSmoothRate = 1;
    static constexpr int32_t kPinOutput = 2;

    // Entry i serves the rate reading (i + 1) / 1000 V, so the table spans 0.001 V to 10.001 V.
    static constexpr int32_t kPeriodTableLast = 10000;
    static constexpr int32_t kPeriodTableSize = kPeriodTableLast + 1;

    Smoother(HostCallback host, intptr_t host_data);
    ~Smoother() override;

    void OnPinChange(VXPin* pin) override;
    void Open() override;
    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;

    // The sample routine: samples start .. start + count - 1 of the pin buffers.
    virtual void ProcessSamples(int32_t start, int32_t count);

    // Segment duration in seconds for a rate reading in volts, interpolated in the table.
    float PeriodAt(float volts) const;

private:
    void BuildPeriodTable();
    // Steps of a segment starting with this Smooth Rate sample (> 0).
    int32_t SegmentSteps(float rate_sample) const;

    float* m_input = nullptr;
    float* m_smooth_rate = nullptr;
    float* m_output = nullptr;
    float m_rate_at_open = 0.0f;
    int32_t m_steps_left = 0;
    float m_from = 0.0f;
    float m_to = 0.0f;
    float m_value = 0.0f;
    float m_step = 0.0f;
    float m_period_table[kPeriodTableSize] = {};
};
