// LadderFilter: a two-to-five-stage resonant ladder after the Stilson/Smith model of the Moog
// ladder, with selectable output and feedback stages, analog or digital stage arithmetic, two
// voicings and a bass boost. The control side lives in LadderFilter.cpp, the per-sample
// kernels in LadderKernels.cpp.
#pragma once

#include <cstdint>

#include "LadderKernels.h"
#include "vx/VXModule_base.h"

// Cutoff limits, computed once when the library is loaded.
extern const float kMinCutoffHz;
extern const float kMaxCutoffHz;
extern const float kAltMaxCutoffHz;

class LadderFilter : public VXModule_base {
public:
    LadderFilter(HostCallback host, intptr_t host_data);
    ~LadderFilter() override = default;

    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;
    void Open() override;
    void OnPinChange(VXPin* pin) override;

    // Writes zeros while the input is not streaming and asks the host for sleep once a whole
    // block of silence has gone out.
    void ProcessSilence(int32_t start, int32_t count);

    // One kernel per row of the variant tables (LadderKernels.h) and variant.
    template <int Row, bool Furry>
    void ProcessLadder(int32_t start, int32_t count);
    // The parts of a kernel (LadderKernels.cpp): the samples of a stretch, the same on clean
    // copies of a signal and pitch that hold bad numbers, and what follows every run.
    template <int Row, bool Furry>
    void RunLadder(int32_t start, int32_t count);
    template <int Row, bool Furry>
    void RunLadderOnCleanCopies(int32_t start, int32_t count);
    void FinishRun(float* out, int32_t count);

    // The state record. The host writes the buffer addresses and list item values; the
    // buffer addresses start out null, so that a buffer the host never hands over (a host
    // holding fewer pins than described) is seen as missing.
    float* m_signal = nullptr;
    float* m_pitch = nullptr;
    float* m_resonance = nullptr;
    float* m_zing = nullptr;
    int16_t m_filter_tap;
    int16_t m_q_tap;
    int16_t m_emulate;
    int16_t m_type;
    int16_t m_version;
    float* m_output = nullptr;
    float m_output_gain;
    int32_t m_silence_countdown;
    float m_stage[5];
    float m_feedback;
    int16_t m_last_filter_tap;
    int16_t m_last_emulate;
    int16_t m_last_q_tap;
    double m_bass_amount;
    float m_bass_threshold;
    int16_t m_bass_boost;
    float m_cutoff_coef;
    float m_coef_a;
    float m_coef_b;
    float m_coef_c;
    float m_res_gain;
    float m_res_pos;
    float m_res_frac;
    int32_t m_res_index;
    float m_last_pitch;
    float m_last_resonance;
    bool m_reset;
    float m_two_over_rate;
    int32_t m_overload_count;
    // Samples at which the loop guard held or cleared the feedback term (LadderKernels.cpp);
    // it only counts, for tests and measurements.
    uint32_t m_loop_guard_count = 0;

private:
    // What the kernels keep between runs besides the state record: the coefficient set in
    // force, with the kernel and the field values it was built from (a run whose pitch and
    // resonance did not move reuses it), and room for the sets of the updates a run plans
    // ahead of its samples (LadderKernels.cpp). Nothing here is allocated.
    struct CoefSetKey {
        int32_t kernel;
        float cutoff_coef, coef_a, coef_b, coef_c, res_gain;
    };
    CoefSetKey m_coef_key = {-1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // What the stored coefficient fields were computed from besides pitch and resonance: the
    // kernel, and the bits of the zing and of 2 / rate.
    struct FieldsOrigin {
        int32_t kernel;
        uint32_t zing, two_over_rate;
    };
    FieldsOrigin m_fields_origin = {-1, 0, 0};
    int32_t m_coef_slot = 0;
    alignas(64) unsigned char m_coef_sets[ladder::kCoefSlots * ladder::kCoefSetBytes];
    // Clean copies of a signal and pitch that hold bad numbers (RunLadderOnCleanCopies).
    static constexpr int32_t kCleanCopy = 240;
    float m_clean_signal[kCleanCopy];
    float m_clean_pitch[kCleanCopy];

    void InstallSelectedKernel();
    bool HasBuffers() const;
    void ClearLadder();
};
