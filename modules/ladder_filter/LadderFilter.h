// LadderFilter: a two-to-five-stage resonant ladder after the Stilson/Smith model of the Moog
// ladder, with selectable output and feedback stages, analog or digital stage arithmetic, two
// versions (Clear and Furry) and a bass boost. The control side lives in LadderFilter.cpp; the
// per-sample kernels are put together in LadderKernels.cpp from the parts in the other
// Ladder*.h files.
#pragma once

#include <cstdint>

#include "LadderKernels.h"
#include "vx/VXModule_base.h"

namespace ladder {
struct LadderState;
template <class T>
struct StageCoefs;
}  // namespace ladder

class LadderFilter : public VXModule_base {
public:
    // Pin indices, in the order GetPinInfo describes them.
    static constexpr int32_t kPinSignal = 0;
    static constexpr int32_t kPinPitch = 1;
    static constexpr int32_t kPinResonance = 2;
    static constexpr int32_t kPinZing = 3;
    static constexpr int32_t kPinType = 4;
    static constexpr int32_t kPinFilterTap = 5;
    static constexpr int32_t kPinQTap = 6;
    static constexpr int32_t kPinEmulate = 7;
    static constexpr int32_t kPinVersion = 8;
    static constexpr int32_t kPinBassBoost = 9;
    static constexpr int32_t kPinOutput = 10;

    LadderFilter(HostCallback host, intptr_t host_data);
    ~LadderFilter() override = default;

    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;
    void Open() override;
    void OnPinChange(VXPin* pin) override;

    // Writes zeros while the input is not streaming and asks the host for sleep once a whole
    // block of silence has gone out.
    void ProcessSilence(int32_t start, int32_t count);

    // One kernel per row of the variant tables (LadderRows.h) and version (LadderKernels.cpp).
    template <int Row, ladder::Version V>
    void ProcessLadder(int32_t start, int32_t count);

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
    // Samples at which the loop guard held or cleared the feedback term (LadderGuards.h); it
    // only counts, for tests and measurements.
    uint32_t m_loop_guard_count = 0;

private:
    // The parts of a kernel (LadderKernels.cpp): a run of samples, its ladder loaded from the
    // state record and stored back; its loop, with the bass boost or without (Flat); the sets
    // of the coefficient updates it plans; the same run on clean copies of a signal and pitch
    // that hold bad numbers; and what follows every run (LadderGuards.cpp).
    template <int Row, ladder::Version V>
    void RunLadder(int32_t start, int32_t count);
    template <int Row, ladder::Version V, bool Flat>
    void RunSamples(int32_t start, int32_t count, ladder::LadderState& ladder, uint32_t& guarded);
    template <int Row, ladder::Version V>
    void MakeSets(const ladder::UpdatePlan& plan, const float* zing,
                  ladder::StageCoefs<ladder::Working<V>>* sets);
    template <int Row, ladder::Version V>
    void RunLadderOnCleanCopies(int32_t start, int32_t count);
    void FinishRun(float* out, int32_t count);

    // What the kernels keep between runs besides the state record, allocating nothing: the
    // coefficient sets, a ring with the set in force in m_coef_slot, and what that set was made
    // from (the coefficient cache, LadderPlan.h).
    ladder::CoefSource m_coef_source;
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
