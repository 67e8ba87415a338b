// One sample of the ladder: the steps the kernels' loops run, each taking the ladder's state
// and the coefficient set in force as arguments.
//
// Arrangement. Written out, one sample is a chain of four operations per stage, and the
// feedback of one sample is the input of the next, so the whole chain is the cost of a sample.
// The steps evaluate the same formulas in an equivalent arrangement with a short chain:
//  - the soft limiter 0.3315 (u + |u + A| - |u - A|) is 0.3315 u + 0.663 clamp(u, -A, A);
//  - a stage is o = (1 + k) v + (1 - k) s with the new state s' = (1 + k) v - k s on a side
//    branch (u = v + k (v - s), o = s' + s);
//  - stage 1 takes the feedback inside its multiply-add;
//  - everything after stage 1's limiter is linear in (c, u1, s1 .. s5) (stage 1's clamped and
//    unclamped value and the old states) as long as the limiters of stages 2 to N stay inside
//    their knees, where each is the slope 0.9945. The feedback term is computed straight from
//    those values with coefficients worked out at each coefficient update (the forms of
//    LadderCoefSets.h), and the stages run on a side branch. The analog rows test their
//    limiters on that branch; a sample that takes any of them past its knee is recomputed
//    stage by stage as written (ExactStep).
//  - the quadratic feedback r q (1 + 0.02 q) is the product of two such forms, r q and
//    1 + 0.02 q (the 1 and the 0.02 folded into the second), so it adds one multiply to the
//    chain.
//  - a run in which no pitch sample lies below the bass-boost threshold runs a copy of the
//    loop in which the boost factor is the constant 1 (Flat).
// These arrangements change results only by rounding; the tests hold every kernel to a
// literal double-precision evaluation of its row.
#pragma once

#include <cmath>
#include <cstdint>

#include "LadderCoefSets.h"
#include "LadderGuards.h"
#include "LadderRows.h"

namespace ladder {

// The ladder between samples: the stage states and the feedback term. The steps store them as
// 32-bit floats after every sample, so a run split anywhere gives the same output as one long
// run.
struct LadderState {
    float s[5];
    float feedback;
};

// The output's gains for a run (the type can change only between runs).
template <class T>
struct OutputGains {
    T gain;       // the X mix: gain (2 s'j - o5)
    T of_output;  // the other taps: of_output o + of_input x (low pass: gain o;
    T of_input;   // high pass: gain (x - o))
};

template <int R, class T>
OutputGains<T> GainsOf(float output_gain, int16_t type) {
    // The X mix ignores the type.
    const bool high_pass = !Shape<R>::kMix && type != 0;
    const T gain = static_cast<T>(output_gain);
    return {gain, high_pass ? -gain : gain, high_pass ? gain : T(0)};
}

template <int R, class T>
__attribute__((always_inline)) inline float OutputOf(const OutputGains<T>& gains, T tapped, T mixed,
                                                     T x) {
    if constexpr (Shape<R>::kMix) {
        return static_cast<float>(gains.gain * (T(2) * mixed - tapped));
    } else {
        return static_cast<float>(gains.of_output * tapped + gains.of_input * x);
    }
}

// The bass boost: below the threshold the output stage's value is multiplied by a factor
// that grows as the pitch falls.
struct BassBoost {
    float threshold;
    double wide_threshold;  // the threshold converted once, not at every boosted sample
    double amount;
};

template <int R, class T>
__attribute__((always_inline)) inline T BoostOf(const BassBoost& boost, float p) {
    if (p >= boost.threshold) return T(1);
    if constexpr (Shape<R>::row.fixed_boost) {
        return static_cast<T>(1.0 + (0.5 - static_cast<double>(p)) * 0.5);
    } else {
        return static_cast<T>(1.0 + (boost.wide_threshold - p) * boost.amount);
    }
}

// A feedback term in the subnormal range, or not a number, ends at a coefficient update.
__attribute__((always_inline)) inline void FlushAtUpdate(float& feedback) {
    if (!(std::fabs(feedback) >= 3e-34)) feedback = 0.0f;
}

// One sample of the ladder, stage by stage with every limiter as written; x is the input
// sample (already halved on a first sample).
template <int R, class T>
__attribute__((always_inline)) inline float ExactStep(LadderState& ladder, const StageCoefs<T>& c,
                                                      const OutputGains<T>& gains, T x, T boost) {
    using S = Shape<R>;
    constexpr Row row = S::row;
    T v = T(0);       // input of the next stage
    T q = T(0);       // output of the feedback stage
    T tapped = T(0);  // output of the output stage, boosted
    T mixed = T(0);   // X mix: new state of stage j
    Unroll<S::kStages>([&]<int I>() __attribute__((always_inline)) {
        constexpr Stage st = row.stage[I];
        const T old = static_cast<T>(ladder.s[I]);
        T u;
        if constexpr (I == 0) {
            u = (c.half_a1 * x - c.k[0] * old) - c.half_a1 * static_cast<T>(ladder.feedback);
        } else {
            u = c.a[I] * v - c.k[I] * old;
        }
        T next_state;
        T o;
        if constexpr (st.state_limit != kNone) {
            const T clamped = Clamp(u, static_cast<T>(st.state_limit));
            next_state = kLimitSlope<T> * u + kLimitInner<T> * clamped;
            o = kLimitInner<T> * clamped + (kLimitSlope<T> * u + old);
        } else {
            next_state = u;
            if constexpr (I == 0) {
                o = u + old;
            } else {
                o = c.a[I] * v + c.b[I] * old;
            }
        }
        if constexpr (st.output_limit != kNone) {
            o = kLimitSlope<T> * o + kLimitInner<T> * Clamp(o, static_cast<T>(st.output_limit));
        }
        if constexpr (I + 1 == S::kOutputStage) {
            o *= boost;
            tapped = o;
        }
        if constexpr (I + 1 == row.mix_stage) mixed = next_state;
        if constexpr (I + 1 == row.feedback) q = o;
        ladder.s[I] = static_cast<float>(next_state);
        v = o;
    });

    if constexpr (S::kQuadratic) {
        ladder.feedback = static_cast<float>((c.r * q) * (T(1) + T(0.02) * q));
    } else {
        ladder.feedback = static_cast<float>(c.r * q);
    }
    return OutputOf<R>(gains, tapped, mixed, x);
}

// A form's value (for stage Stage of row R) for the sample whose basis is b, plus one with
// PlusOne. Terms of old states first, so that c and u1 come in last.
// With Inside, stage 1's limiter is known to be inside its knees (c = u1), which takes the
// clamp off the chain.
// Each term that passed the output stage carries the boost in its coefficient (a product
// of pitch and set alone, off the chain), so that nothing but the term's own multiply lies
// between an old state and the feedback: one multiplication of the sum by the boost would
// add its latency to the path from the states of one sample to the feedback of the next.
// A boost of exactly 1 gives the same bits as the flat loop, which leaves it out.
template <int R, int Stage, bool Boosted, bool Inside = false, bool PlusOne = false, class T>
__attribute__((always_inline)) inline T EvalForm(const Form<T>& f, const T* b, T boost) {
    constexpr int kOutputStage = Shape<R>::kOutputStage;
    // Old states in stage order (the deepest is ready last), then u1 and c.
    T rest = PlusOne ? T(1) : T(0);
    if constexpr (Boosted) {
        Unroll<kOutputStage>([&]<int J>() __attribute__((always_inline)) {
            rest += (boost * f.gp[2 + J]) * b[2 + J];
        });
        Unroll<(Stage > kOutputStage ? Stage - kOutputStage : 0)>([&]<int J>() __attribute__((
            always_inline)) { rest += f.pl[2 + kOutputStage + J] * b[2 + kOutputStage + J]; });
        if constexpr (Inside) return (boost * f.joined) * b[1] + rest;
        return (boost * f.gp[0]) * b[0] + ((boost * f.gp[1]) * b[1] + rest);
    } else {
        Unroll<Stage>([&]<int J>()
                          __attribute__((always_inline)) { rest += f.pl[2 + J] * b[2 + J]; });
        if constexpr (Inside) return f.joined * b[1] + rest;
        return f.pl[0] * b[0] + (f.pl[1] * b[1] + rest);
    }
}

// The feedback term of the short step straight from the basis b = (c, u1, s1 .. s5) through
// its form, with, for the quadratic form, its factor 1 + 0.02 q, a form too (1 otherwise): the
// feedback of the next sample then waits for one multiply.
template <int R, class T>
__attribute__((always_inline)) inline T ShortFeedback(const StageCoefs<T>& c, const T* b, T u1,
                                                      T boost, T& swell) {
    using S = Shape<R>;
    constexpr int kFed = S::row.feedback;
    T fed;
    if (std::fabs(u1) <= static_cast<T>(c.knee)) [[likely]] {
        fed = EvalForm<R, kFed, S::kFedBoosted, true>(c.feedback, b, boost);
        if constexpr (S::kQuadratic) {
            swell = EvalForm<R, kFed, S::kFedBoosted, true, true>(c.quadratic, b, boost);
        }
    } else {
        fed = EvalForm<R, kFed, S::kFedBoosted>(c.feedback, b, boost);
        if constexpr (S::kQuadratic) {
            swell = EvalForm<R, kFed, S::kFedBoosted, false, true>(c.quadratic, b, boost);
        }
    }
    return fed;
}

// The stages of the short step on their side branch, from the basis b: stage 1 as written,
// stages 2 to N with their limiters taken as linear (slope 0.9945). Gives the new states, the
// output stage's value (boosted) and the X mix's new state; returns whether every limiter of
// stages 2 to N stayed inside its knees.
template <int R, class T>
__attribute__((always_inline)) inline bool SideBranch(const StageCoefs<T>& c, const T* b, T u1,
                                                      T clamped, T old1, T boost, T (&next)[5],
                                                      T& tapped, T& mixed) {
    using S = Shape<R>;
    constexpr Row row = S::row;
    bool linear = true;
    next[0] = kLimitSlope<T> * u1 + kLimitInner<T> * clamped;
    T v = kLimitInner<T> * clamped + (kLimitSlope<T> * u1 + old1);
    Unroll<S::kStages>([&]<int I>() __attribute__((always_inline)) {
        constexpr int kStage = I + 1;
        constexpr Stage st = row.stage[I];
        if constexpr (I > 0) {
            const T old = b[2 + I];
            const T av = c.sa[I] * v;
            next[I] = av - c.sk[I] * old;
            if constexpr (st.state_limit != kNone) {
                linear = linear &&
                         std::fabs(next[I]) <= (kLimitSlope<T> + kLimitInner<T>)*T(st.state_limit);
            }
            if constexpr (kStage == S::kMidStage) {
                // Straight from stage 1 and the old states: the deeper stages then wait less
                // for their inputs.
                v = EvalForm<R, kStage, (kStage >= S::kOutputStage)>(c.mid, b, boost);
            } else if constexpr (st.output_limit != kNone) {
                v = c.p[I] * v + c.q[I] * old;
            } else {
                v = av + c.q[I] * old;
            }
            if constexpr (st.output_limit != kNone) {
                linear = linear && std::fabs(next[I] + old) <= T(st.output_limit);
            }
        }
        if constexpr (kStage == S::kOutputStage) {
            if constexpr (kStage != S::kMidStage) v = boost * v;
            tapped = v;
        }
        if constexpr (kStage == row.mix_stage) mixed = next[I];
    });
    return linear;
}

// One sample in the short form. Stage 1 runs as written, limiter included. Stages 2 to N
// run on a side branch with their limiters taken as linear, and the feedback comes straight
// from stage 1's values and the old states through its linear form, so the chain from one
// sample's feedback to the next is stage 1 and one multiply-add. Where a limiter of stages 2
// to N would leave its linear part (only the analog rows have them), the sample is recomputed
// stage by stage as written.
template <int R, class T>
__attribute__((always_inline)) inline float ShortStep(LadderState& ladder, const StageCoefs<T>& c,
                                                      const OutputGains<T>& gains, T x, T boost) {
    using S = Shape<R>;
    const T old1 = static_cast<T>(ladder.s[0]);
    const T u1 = (c.half_a1 * x - c.k[0] * old1) - c.half_a1 * static_cast<T>(ladder.feedback);
    const T clamped = Clamp(u1, static_cast<T>(c.knee));
    const T b[7] = {clamped,
                    u1,
                    old1,
                    static_cast<T>(ladder.s[1]),
                    static_cast<T>(ladder.s[2]),
                    static_cast<T>(ladder.s[3]),
                    static_cast<T>(ladder.s[4])};
    T swell = T(1);
    const T fed = ShortFeedback<R>(c, b, u1, boost, swell);
    T next[5];
    T tapped = T(0), mixed = T(0);
    const bool linear = SideBranch<R>(c, b, u1, clamped, old1, boost, next, tapped, mixed);
    if constexpr (!S::kLinearTail) {
        if (!linear) [[unlikely]] {
            return ExactStep<R>(ladder, c, gains, x, boost);
        }
    }
    for (int i = 0; i < S::kStages; ++i) ladder.s[i] = static_cast<float>(next[i]);
    ladder.feedback = static_cast<float>(S::kQuadratic ? fed * swell : fed);
    return OutputOf<R>(gains, tapped, mixed, x);
}

// One sample as the kernels' loops run it: the short form (which falls back to the exact one
// where it must) with the bass boost of pitch p, or none in the Flat loop, then the loop guard
// (LadderGuards.h).
template <int R, bool Flat, class T>
__attribute__((always_inline)) inline float Step(LadderState& ladder, const StageCoefs<T>& c,
                                                 const OutputGains<T>& gains,
                                                 const BassBoost& boost, uint32_t& guarded, T x,
                                                 float p) {
    const float y = ShortStep<R>(ladder, c, gains, x, Flat ? T(1) : BoostOf<R, T>(boost, p));
    if (!(std::fabs(ladder.feedback) <= kFeedbackCeiling)) [[unlikely]] {
        GuardLoop(ladder.feedback, guarded);
    }
    return y;
}

}  // namespace ladder
