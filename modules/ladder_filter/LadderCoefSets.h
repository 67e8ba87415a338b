// The coefficient set of an update: what the per-sample steps (LadderSteps.h) read, worked
// out once from the fields an update stores (LadderCoefficients.h). Besides the stage
// coefficients it holds the linear forms through which the short step takes the feedback, and
// deeper stage outputs, straight from stage 1 and the old states.
#pragma once

#include "LadderCoefficients.h"
#include "LadderRows.h"

namespace ladder {

// The soft limiter 0.3315 (u + |u + A| - |u - A|), taken as 0.3315 u + 0.663 clamp(u, -A, A).
template <class T>
inline constexpr T kLimitSlope = T(0.3315);  // slope beyond its knees
template <class T>
inline constexpr T kLimitInner = T(2 * 0.3315);  // added inside the knees: 0.9945 in all

// A stage quantity as a linear form over the values of one sample that everything else
// follows from: b = (c, u1, s1 .. s5), with u1 stage 1's value before its limiter, c that
// value clamped to the limiter's knees, and s1 .. s5 the old states. The quantity is
// g (gp . b) + (pl . b), g the bass-boost factor of the sample: the gp part is what passes
// through the output stage, where the boost multiplies it.
template <class T>
struct Form {
    T gp[7] = {};
    T pl[7] = {};
    T joined = T(0);  // the c and u1 terms together, for samples inside stage 1's knees
};

template <class T>
struct StageCoefs {
    T k[5];     // stage coefficient
    T a[5];     // 1 + k
    T b[5];     // 1 - k
    T half_a1;  // 0.5 (1 + k1): stage 1 takes v = 0.5 (in - feedback)
    T r;
    // Stages 2 to N with their limiters taken as linear (slopes lA, lB: 0.9945 where the
    // stage has the limiter, else 1): s' = sa v - sk s, o = p v + q s.
    T sa[5];            // lA (1 + k)
    T sk[5];            // lA k
    T p[5];             // lB lA (1 + k)
    T q[5];             // lB (1 - lA k)
    Form<T> feedback;   // r times the feedback stage's output
    Form<T> mid;        // output of the stage kMidStage
    Form<T> quadratic;  // 0.02 times the feedback stage's output: the quadratic form's
                        // factor 1 + 0.02 q less its 1
    // Stage 1's knee, a constant of the row, kept here as the float the row gives so that the
    // short step reads it from memory at every sample, where the output's stores might reach
    // it. As a constant it would cost the loop: held in a register, it takes one that some
    // rows then take from the feedback path (a spill and reload between one sample's feedback
    // and the next), and seen through, it lets GCC fold the products of the clamped value
    // into the clamp's branches, which then no longer compile to one max and one min.
    float knee;
};

// What a set keeps of a form for stage Stage, scaled: only the entries that EvalForm
// (LadderSteps.h) takes for that stage, and its c and u1 terms joined only if it is evaluated
// Inside.
template <int R, int Stage, bool Boosted, bool Joined, class T>
__attribute__((always_inline)) inline void KeepForm(Form<T>& kept, const Form<T>& form, T scale) {
    constexpr int kOutputStage = Shape<R>::kOutputStage;
    if constexpr (Boosted) {
#pragma GCC unroll 8
        for (int j = 0; j < 2 + kOutputStage; ++j) kept.gp[j] = form.gp[j] * scale;
#pragma GCC unroll 8
        for (int j = 2 + kOutputStage; j < 2 + Stage; ++j) kept.pl[j] = form.pl[j] * scale;
        if constexpr (Joined) kept.joined = kept.gp[0] + kept.gp[1];
    } else {
#pragma GCC unroll 8
        for (int j = 0; j < 2 + Stage; ++j) kept.pl[j] = form.pl[j] * scale;
        if constexpr (Joined) kept.joined = kept.pl[0] + kept.pl[1];
    }
}

// The stage coefficients of row R that an update's fields give, k and 1 + k of every stage
// (for the forms), and those the set keeps: the coefficients as written only where a row can
// fall back to ExactStep (rows with limiters past stage 1), stage 1's, and its knee.
template <int R, class T>
__attribute__((always_inline)) inline void SetStageCoefs(StageCoefs<T>& set,
                                                         const CoefFields& fields, T (&k)[5],
                                                         T (&a)[5]) {
    using S = Shape<R>;
    Unroll<S::kStages>([&]<int I>() __attribute__((always_inline)) {
        constexpr Coef kCoef = S::row.stage[I].coef;
        float coef = fields.cutoff_coef;
        if constexpr (kCoef == Coef::kKa) coef = fields.coef_a;
        if constexpr (kCoef == Coef::kKb) coef = fields.coef_b;
        if constexpr (kCoef == Coef::kKc) coef = fields.coef_c;
        k[I] = static_cast<T>(coef);
        a[I] = T(1) + k[I];
        if constexpr (I == 0 || !S::kLinearTail) set.k[I] = k[I];
        if constexpr (!S::kLinearTail) {
            set.a[I] = a[I];
            set.b[I] = T(1) - k[I];
        }
    });
    set.half_a1 = T(0.5) * a[0];
    set.knee = S::row.stage[0].state_limit;
}

// The forms of row R for stage coefficients k and 1 + k and resonance gain r, as KeepForm keeps
// them, with the linear slopes of stages 2 to N. The stages' forms are worked out one after
// the other; the loops are unrolled so that the forms stay in registers.
template <int R, class T>
__attribute__((always_inline)) inline void SetForms(StageCoefs<T>& set, const T (&k)[5],
                                                    const T (&a)[5], T r) {
    using S = Shape<R>;
    constexpr Row row = S::row;
    // Forms reach only as far as the stages do (c, u1, s1 .. sN), and gp stays empty before
    // the output stage. v is the form of the previous stage's output.
    Form<T> v;
    v.pl[0] = kLimitInner<T>;  // stage 1 exactly: s'1 = 0.3315 u1 + 0.663 c, o1 = s'1 + s1
    v.pl[1] = kLimitSlope<T>;
    v.pl[2] = T(1);
    Form<T> fed;  // the feedback stage's output
    if constexpr (row.feedback == 1) fed = v;
    Unroll<S::kStages - 1>([&]<int I>() __attribute__((always_inline)) {
        constexpr int i = I + 1;
        constexpr Stage st = row.stage[i];
        constexpr bool kBoosted = i + 1 > S::kOutputStage;  // input passed the boost
        constexpr T kStateScale = st.state_limit != kNone ? kLimitSlope<T> + kLimitInner<T> : T(1);
        constexpr T kOutputScale =
            st.output_limit != kNone ? kLimitSlope<T> + kLimitInner<T> : T(1);
        const T sa = a[i] * kStateScale;
        const T sk = k[i] * kStateScale;
        const T p = kOutputScale * sa;
        const T q = kOutputScale * (T(1) - sk);
        set.sa[i] = sa;
        set.sk[i] = sk;
        if constexpr (st.output_limit != kNone) set.p[i] = p;
        set.q[i] = q;
        // o = p v + q s: only entries that can be non-zero are touched (before the output
        // stage c, u1 and s1 .. s(i); after it gp up to the output stage).
        if constexpr (kBoosted) {
#pragma GCC unroll 8
            for (int j = 0; j < 2 + S::kOutputStage; ++j) v.gp[j] *= p;
#pragma GCC unroll 8
            for (int j = 2 + S::kOutputStage; j < 2 + i; ++j) v.pl[j] *= p;
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < 2 + i; ++j) v.pl[j] *= p;
        }
        v.pl[2 + i] = q;
        if constexpr (i + 1 == S::kOutputStage) {
#pragma GCC unroll 8
            for (int j = 0; j < 2 + i + 1; ++j) {
                v.gp[j] = v.pl[j];
                v.pl[j] = T(0);
            }
        }
        if constexpr (i + 1 == row.feedback) fed = v;
        if constexpr (i + 1 == S::kMidStage) {
            KeepForm<R, S::kMidStage, (S::kMidStage >= S::kOutputStage), false>(set.mid, v, T(1));
        }
    });
    if constexpr (S::kQuadratic) {
        KeepForm<R, row.feedback, S::kFedBoosted, true>(set.quadratic, fed, T(0.02));
    }
    KeepForm<R, row.feedback, S::kFedBoosted, true>(set.feedback, fed, r);
}

// The set of row R that an update's fields give. A set holds only what the steps read, and
// sets are built at every update, so every store left out counts.
template <int R, class T>
void BuildCoefSet(StageCoefs<T>& set, const CoefFields& fields) {
    T k[5], a[5];
    SetStageCoefs<R>(set, fields, k, a);
    const T r = static_cast<T>(fields.res_gain);
    if constexpr (!Shape<R>::kLinearTail) set.r = r;
    SetForms<R>(set, k, a, r);
}

}  // namespace ladder
