// The ladder kernel: one routine, specialised at compile time for every row of kLadderRows
// and both versions, put together from its parts: the rows (LadderRows.h), one coefficient
// update (LadderCoefficients.h), when updates happen and the coefficient cache
// (LadderPlan.h), the per-sample coefficient sets (LadderCoefSets.h), one sample
// (LadderSteps.h) and what keeps the output bounded (LadderGuards.h).
// The files that instantiate it for their rows (LadderKernels.cpp, LadderKernelsAnalog.cpp)
// include it; nothing else does.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "LadderCoefSets.h"
#include "LadderCoefficients.h"
#include "LadderFilter.h"
#include "LadderGuards.h"
#include "LadderKernels.h"
#include "LadderPlan.h"
#include "LadderRows.h"
#include "LadderSteps.h"
#include "vx/VXDenormalGuard.h"
#include "vx/VXFinite.h"

namespace ladder {
namespace {

// A kernel's number in the coefficient cache.
template <int R, Version V>
constexpr int32_t kKernelId = 2 * R + (V == Version::kFurry ? 1 : 0);

// True where no pitch sample lies below the bass-boost threshold (a NaN counts as below, as
// it compares false). Four samples are compared at a time into one mask, reduced at the end.
bool NoneBelow(const float* pitch, int32_t count, float threshold) {
    using Floats = float __attribute__((vector_size(16)));
    using Mask = int32_t __attribute__((vector_size(16)));
    const Floats limit = {threshold, threshold, threshold, threshold};
    Mask above = {-1, -1, -1, -1};
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats samples;
        std::memcpy(&samples, pitch + i, sizeof samples);
        above &= samples >= limit;
    }
    bool none = (above[0] & above[1] & above[2] & above[3]) != 0;
    for (; i < count; ++i) none = none && pitch[i] >= threshold;
    return none;
}

// The ladder's state as the state record keeps it between runs.
__attribute__((always_inline)) inline LadderState LoadLadder(const LadderFilter& f) {
    return {{f.m_stage[0], f.m_stage[1], f.m_stage[2], f.m_stage[3], f.m_stage[4]}, f.m_feedback};
}

__attribute__((always_inline)) inline void StoreLadder(LadderFilter& f, const LadderState& ladder) {
    bool finite = std::isfinite(ladder.feedback);
    for (float state : ladder.s) finite = finite && std::isfinite(state);
    if (finite) {
        for (int i = 0; i < 5; ++i) f.m_stage[i] = ladder.s[i];
        f.m_feedback = ladder.feedback;
    } else {
        // Only an input far beyond any audio level (around 1e36) overflows the states now that
        // the loop guard bounds the feedback; a state that is no number would keep the ladder
        // at NaN for good: clear it as a reset does, so the damage ends with this run.
        for (float& state : f.m_stage) state = 0.0f;
        f.m_feedback = 0.0f;
        f.m_reset = true;
    }
}

// The coefficient fields as the state record keeps them between runs.
CoefFields StoredFields(const LadderFilter& f) {
    return {f.m_cutoff_coef, f.m_coef_a,   f.m_coef_b,    f.m_coef_c, f.m_res_pos,
            f.m_res_frac,    f.m_res_gain, f.m_res_index, false};
}

template <int R>
void StoreFields(LadderFilter& f, const CoefFields& fields, float pitch, float resonance) {
    constexpr Row row = kLadderRows[R];
    f.m_last_pitch = pitch;
    f.m_last_resonance = fields.renew ? std::numeric_limits<float>::quiet_NaN() : resonance;
    f.m_cutoff_coef = fields.cutoff_coef;
    if constexpr (Uses(row, Coef::kKa)) f.m_coef_a = fields.coef_a;
    if constexpr (Uses(row, Coef::kKb)) f.m_coef_b = fields.coef_b;
    if constexpr (Uses(row, Coef::kKc)) f.m_coef_c = fields.coef_c;
    f.m_res_pos = fields.res_pos;
    f.m_res_index = fields.res_index;
    f.m_res_frac = fields.res_frac;
    f.m_res_gain = fields.res_gain;
}

// The key of the set that `kernel` builds from the stored fields (the coefficient cache,
// LadderPlan.h); with `zing`, that of fields this kernel's update computed with that zing.
CoefSource SourceOf(int32_t kernel, const LadderFilter& f) {
    return {kernel,
            {std::bit_cast<uint32_t>(f.m_cutoff_coef), std::bit_cast<uint32_t>(f.m_coef_a),
             std::bit_cast<uint32_t>(f.m_coef_b), std::bit_cast<uint32_t>(f.m_coef_c),
             std::bit_cast<uint32_t>(f.m_res_gain)}};
}
CoefSource SourceOf(int32_t kernel, const LadderFilter& f, float zing) {
    CoefSource source = SourceOf(kernel, f);
    source.computed = true;
    source.zing = std::bit_cast<uint32_t>(zing);
    source.two_over_rate = std::bit_cast<uint32_t>(f.m_two_over_rate);
    return source;
}

// The set in force at the start of a run that follows another: the one kept from that run,
// rebuilt from the stored fields where it is not this kernel's set of them. Returns whether
// the fields are an update's of this kernel with this zing and rate, so that the first update
// of the run may reuse the set.
template <int R, Version V>
bool TakeKeptSet(const LadderFilter& f, CoefSource& source, StageCoefs<Working<V>>& set,
                 float zing) {
    const CoefSource now = SourceOf(kKernelId<R, V>, f);
    if (now.kernel != source.kernel ||
        std::memcmp(now.fields, source.fields, sizeof now.fields) != 0) {
        BuildCoefSet<R>(set, StoredFields(f));
        source = now;
    }
    return source.computed && source.zing == std::bit_cast<uint32_t>(zing) &&
           source.two_over_rate == std::bit_cast<uint32_t>(f.m_two_over_rate);
}

// The set in force at the first sample after a reset: that of an update at that sample.
template <int R, class T>
void TakeFreshSet(LadderFilter& f, const float* pitch, const float* resonance, float zing,
                  StageCoefs<T>& set) {
    CoefFields fields;
    ComputeCoefficients<R>(1, pitch, resonance, zing, f.m_two_over_rate, &fields);
    StoreFields<R>(f, fields, pitch[0], resonance[0]);
    BuildCoefSet<R>(set, fields);
}

}  // namespace
}  // namespace ladder

using namespace ladder;

template <int R, Version V>
void LadderFilter::ProcessLadder(int32_t start, int32_t count) {
    if (count <= 0) return;
    VXDenormalGuard flush_subnormals;
    if (VXCountNonFinite(m_signal + start, count) == 0 &&
        VXCountNonFinite(m_pitch + start, count) == 0) [[likely]] {
        RunLadder<R, V>(start, count);
    } else {
        RunLadderOnCleanCopies<R, V>(start, count);
    }
    FinishRun(m_output + start, count);
}

// A run whose signal or pitch holds a sample that is no number or infinite (rare, so found
// once per run) runs on copies in which such a signal sample is silence and such a pitch
// repeats the last good one, as the bridge holds a bad control value: nothing but numbers
// reaches the states, and a bad sample leaves no trace in the ladder. The copies are made
// kCleanCopy samples at a time and each piece is processed as a run of its own, so this rare
// case costs the loops nothing. Only the first piece is shorter, and kCleanCopy is a multiple
// of 48: every piece ends a multiple of 48 samples before the run's end, so the check points
// (and every 48th sample) fall where they fall in the whole run, all pieces read the run's
// first zing, and the output is what the whole run would give on the clean copies.
template <int R, Version V>
void LadderFilter::RunLadderOnCleanCopies(int32_t start, int32_t count) {
    float* const signal = m_signal;
    float* const pitch = m_pitch;
    float* const resonance = m_resonance;
    float* const zing = m_zing;
    float* const output = m_output;
    // Before the run's first good pitch, the pitch of the last update; where there is none
    // yet (after a reset), the run's first good pitch, or the pin's default, 5 V.
    float held_pitch = 0.5f;
    if (!m_reset && std::isfinite(m_last_pitch)) {
        held_pitch = m_last_pitch;
    } else {
        for (int32_t i = 0; i < count; ++i) {
            if (std::isfinite(pitch[start + i])) {
                held_pitch = pitch[start + i];
                break;
            }
        }
    }
    static_assert(kCleanCopy % kEvery48 == 0);
    for (int32_t done = 0; done < count;) {
        const int32_t n = done == 0 && count % kCleanCopy != 0 ? count % kCleanCopy : kCleanCopy;
        for (int32_t i = 0; i < n; ++i) {
            const float x = signal[start + done + i];
            m_clean_signal[i] = std::isfinite(x) ? x : 0.0f;
            const float p = pitch[start + done + i];
            if (std::isfinite(p)) held_pitch = p;
            m_clean_pitch[i] = held_pitch;
        }
        m_signal = m_clean_signal;
        m_pitch = m_clean_pitch;
        m_resonance = resonance + start + done;
        m_zing = zing + start;
        m_output = output + start + done;
        RunLadder<R, V>(0, n);
        done += n;
    }
    m_signal = signal;
    m_pitch = pitch;
    m_resonance = resonance;
    m_zing = zing;
    m_output = output;
}

// A run of samples: the ladder loaded from the state record, run, and stored back.
template <int R, Version V>
void LadderFilter::RunLadder(int32_t start, int32_t count) {
    LadderState ladder = LoadLadder(*this);
    uint32_t guarded = 0;
    if (NoneBelow(m_pitch + start, count, m_bass_threshold)) {
        RunSamples<R, V, true>(start, count, ladder, guarded);
    } else {
        RunSamples<R, V, false>(start, count, ladder, guarded);
    }
    m_loop_guard_count += guarded;
    StoreLadder(*this, ladder);
}

// The samples of a run, with the bass boost or, where no pitch sample of the run lies below its
// threshold, without it (Flat): the set in force to start with, then the stretches of check
// points (LadderPlan.h), each planned, its sets made, and its samples run.
template <int R, Version V, bool Flat>
__attribute__((always_inline)) inline void LadderFilter::RunSamples(int32_t start, int32_t count,
                                                                    LadderState& ladder,
                                                                    uint32_t& guarded) {
    using T = Working<V>;
    static_assert(sizeof(StageCoefs<T>) <= kCoefSetBytes);

    const float* const in = m_signal + start;
    const float* const pitch = m_pitch + start;
    const float* const res = m_resonance + start;
    float* const out = m_output + start;
    // The run's zing, read where it is used so that it holds no register across the loops.
    const float* const zing = m_zing + start;
    const OutputGains<T> gains = GainsOf<R, T>(m_output_gain, m_type);
    const BassBoost boost{m_bass_threshold, m_bass_threshold, m_bass_amount};

    StageCoefs<T>* const sets = std::launder(reinterpret_cast<StageCoefs<T>*>(m_coef_sets));
    int slot = m_coef_slot;  // the slot of the set in force
    const StageCoefs<T>* c;  // the set in force
    bool same_origin;        // its fields were computed by this kernel with this zing and rate
    bool updated = false;    // an update stored fields
    int32_t j = 0;
    if (m_reset) {
        // First sample after a reset: fresh coefficients, half the input.
        TakeFreshSet<R>(*this, pitch, res, *zing, sets[slot]);
        FlushAtUpdate(ladder.feedback);
        updated = true;
        same_origin = true;
        m_reset = false;
        c = &sets[slot];
        out[0] = Step<R, Flat>(ladder, *c, gains, boost, guarded, T(0.5) * static_cast<T>(in[0]),
                               pitch[0]);
        j = 1;
    } else {
        same_origin = TakeKeptSet<R, V>(*this, m_coef_source, sets[slot], *zing);
        c = &sets[slot];
    }
    while (j < count) {
        const UpdatePlan plan = PlanUpdates<Shape<R>::row.every_48>(
            pitch, res, j, count, m_last_pitch, m_last_resonance, same_origin, slot);
        if (plan.count != 0) {
            MakeSets<R, V>(plan, zing, sets);
            updated = true;
            same_origin = true;
        }
        // The stretch's samples; at each update the set it planned comes in force.
        if constexpr (Shape<R>::kLinearTail && V == Version::kClear) {
            // Clear's digital rows run from one update to the next, so that check points that
            // update nothing cost their samples nothing (the default row 2% faster at constant
            // pitch, 6% at moving pitch).
            for (int u = 0;; ++u) {
                const int32_t stop = u < plan.count ? plan.at[u] : plan.end;
                for (; j < stop; ++j) {
                    out[j] = Step<R, Flat>(ladder, *c, gains, boost, guarded, static_cast<T>(in[j]),
                                           pitch[j]);
                }
                if (u == plan.count) break;
                FlushAtUpdate(ladder.feedback);
                c = &sets[plan.slot[u]];
            }
        } else {
            // The others run from one check point to the next: in the loop above the analog
            // rows (built at the build's own level, LadderKernelsAnalog.cpp) keep fewer of their
            // values in registers and run up to 10% slower, and Furry's digital rows run 1 to 3%
            // slower at moving pitch.
            for (int u = 0; j < plan.end;) {
                const int32_t check = NextCheckPoint(j, count);
                for (; j < check; ++j) {
                    out[j] = Step<R, Flat>(ladder, *c, gains, boost, guarded, static_cast<T>(in[j]),
                                           pitch[j]);
                }
                if (u < plan.count && j == plan.at[u]) {
                    FlushAtUpdate(ladder.feedback);
                    c = &sets[plan.slot[u]];
                    ++u;
                }
                out[j] = Step<R, Flat>(ladder, *c, gains, boost, guarded, static_cast<T>(in[j]),
                                       pitch[j]);
                ++j;
            }
        }
        if (plan.count != 0) slot = plan.slot[plan.count - 1];
    }
    if (updated) {
        m_coef_slot = slot;
        m_coef_source = SourceOf(kKernelId<R, V>, *this, *zing);
    }
}

// The sets of a stretch's updates: the fields of those that compute, side by side, their sets
// built into the slots the plan gives them, and the stored fields left as the last of them
// leaves them (updates that reuse a set leave the fields as they are).
template <int R, Version V>
void LadderFilter::MakeSets(const UpdatePlan& plan, const float* zing,
                            StageCoefs<Working<V>>* sets) {
    if (plan.computing == 0) return;
    CoefFields computed[kSetsAhead];
    ComputeCoefficients<R>(plan.computing, plan.pitch, plan.resonance, *zing, m_two_over_rate,
                           computed);
    for (int u = 0, built = 0; u < plan.count; ++u) {
        if (plan.computes[u]) BuildCoefSet<R>(sets[plan.slot[u]], computed[built++]);
    }
    StoreFields<R>(*this, computed[plan.computing - 1], plan.last_pitch, plan.last_resonance);
}

namespace ladder {

// The kernels of the rows First, First + 1, ... in version V.
template <Version V, int First, int... I>
constexpr std::array<ProcessFunction, sizeof...(I)> KernelsFrom(std::integer_sequence<int, I...>) {
    return {ProcessFunctionOf<&LadderFilter::ProcessLadder<First + I, V>>()...};
}

// The analog rows come first in kLadderRows, the digital rows after them. The two are
// compiled in files of their own, each with the optimisation that runs it fastest.
inline constexpr int kFirstDigitalRow = RowIndex("F2-Q2-digital");

// The kernel of an analog row (LadderKernelsAnalog.cpp).
const ProcessFunction& AnalogKernel(int row, Version version);

}  // namespace ladder
