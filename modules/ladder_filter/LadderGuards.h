// What keeps the ladder's output bounded whatever its settings and input: the loop guard on
// the feedback term of every sample (GuardLoop, called by Step in LadderSteps.h), and after
// every run the overload attenuation and the output ceiling (LadderFilter::FinishRun,
// LadderGuards.cpp). Bad numbers on the inputs never reach the states: a run that holds one
// runs on clean copies, and a state that overflows all the same is cleared at the run's end
// (LadderKernels.cpp).
#pragma once

#include <cmath>
#include <cstdint>

namespace ladder {

// The loop guard. Beyond its knees the soft limiter still passes signal at a slope of 0.3315, so
// where the resonance loop's gain through that slope exceeds one (high Resonance and Zing in a
// few rows, at every rate) nothing in the formulas stops the ladder from growing until it
// overflows. The guard bounds the loop where it closes, at the feedback term: a term beyond
// kFeedbackCeiling is held at it (one that is no number is cleared). With the term bounded,
// the ladder is a chain of stable one-pole stages (|k| < 1) fed a bounded input, so every
// state stays bounded: a runaway setting rings at a level the ceiling sets instead of growing.
// The ceiling lies far above any term the filter reaches while its output stays within
// +-kOutputCeiling (the largest seen over loud noise at every setting is between 512 and 1024),
// so the guard changes nothing there.
inline constexpr float kFeedbackCeiling = 4096.0f;
// The output is held to +-20.0 (200 V) after the overload attenuation: where the guarded loop
// still rings louder than that (a runaway loop oscillates at a level set by the ceiling), no
// more reaches the host. Output that stays inside it is not touched.
inline constexpr float kOutputCeiling = 20.0f;

// The loop guard's action, on the rare sample whose feedback term is beyond the ceiling or no
// number; `guarded` counts the samples (for tests and measurements). Its test is a branch off
// the path from one sample's feedback to the next, and is kept a branch (the empty asm): as a
// select it would lie on that path.
__attribute__((always_inline)) inline void GuardLoop(float& feedback, uint32_t& guarded) {
    asm volatile("");
    feedback = std::isnan(feedback) ? 0.0f : std::copysign(kFeedbackCeiling, feedback);
    ++guarded;
}

// Like std::clamp to +-limit, but a NaN passes through (so that it reaches the state, where it
// is caught).
template <class T>
inline T Clamp(T x, T limit) {
    const T low = x < -limit ? -limit : x;
    return low > limit ? limit : low;
}

}  // namespace ladder
