// The variant tables: the parameters of the 38 ladder rows, and what follows from a row for the
// code that runs it. Each row of kLadderRows mirrors one row of the filter's variant tables, in
// the same order and with the same columns (analog rows first, then digital rows), so the two
// can be compared line by line. Every row is compiled into two kernels, one for each version,
// Clear and Furry (LadderKernels.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ladder {

// Stage coefficient: the cutoff coefficient k or one of its detuned copies.
enum class Coef : uint8_t {
    kK,   // m_cutoff_coef
    kKa,  // m_coef_a = 0.994375 k
    kKb,  // m_coef_b = 1.000625 k
    kKc   // m_coef_c = 1.0038 k
};

inline constexpr float kNone = 0.0f;  // no limiter

struct Stage {
    Coef coef = Coef::kK;
    float state_limit = kNone;   // A: soft limit on the new state
    float output_limit = kNone;  // B: soft limit on the stage output
};

enum class Feedback : uint8_t { kLinear, kQuadratic };

struct Row {
    const char* name;
    int stages;     // stages run (the larger tap; five for X)
    int output;     // output stage, or 0 for the X mix 2 s'j - o5
    int mix_stage;  // X mix: j (0 otherwise)
    int feedback;   // stage whose output feeds back
    float pitch_offset;
    float upper_limit;  // 1.01 (kAltMaxCutoffHz) or 1.06 (kMaxCutoffHz)
    float res_factor;
    Feedback form;
    bool every_48;
    Stage stage[5];
    // Deviations of F2-Q2-analog alone.
    int min_index = -99;       // lower clamp of the resonance table index
    bool fixed_boost = false;  // bass boost factor 1 + (0.5 - P) * 0.5
};

inline constexpr int kRowCount = 38;

inline constexpr std::array<Row, kRowCount> kLadderRows = [] {
    // The tables' shorthand, for the table alone.
    constexpr Coef k = Coef::kK;
    constexpr Coef ka = Coef::kKa;
    constexpr Coef kb = Coef::kKb;
    constexpr Coef kc = Coef::kKc;
    constexpr int X = 0;
    constexpr bool yes = true;
    constexpr bool no = false;
    constexpr Feedback quadratic = Feedback::kQuadratic;
    constexpr Feedback linear = Feedback::kLinear;
    constexpr float _ = kNone;
    constexpr auto D = [](Coef c) { return Stage{c, 5.5f, kNone}; };   // digital stage 1
    constexpr auto L = [](Coef c) { return Stage{c, kNone, kNone}; };  // digital stages 2 to 5
    // clang-format off
    return std::array<Row, kRowCount>{{
    //   Row              N  Out mix FB  Offset   Upper  Res    Form       48   Stage 1         Stage 2             Stage 3             Stage 4             Stage 5
        {"F2-Q2-analog",  2, 2,  0,  2,  -0.1f,   1.01f, 2.5f,  quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f}},                                                              -10, true},
        {"F2-Q3-analog",  3, 2,  0,  3,  -0.05f,  1.06f, 1.2f,  quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {kb, 5.15f, 5.5f}}},
        {"F2-Q4-analog",  4, 2,  0,  4,  -0.05f,  1.06f, 0.65f, quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f}}},
        {"F2-Q5-analog",  5, 2,  0,  5,  0.0f,    1.06f, 0.33f, quadratic, no,  {{k, 5.1f, _},   {ka, 4.95f, 5.5f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f},  {k, 5.5f, 4.95f}}},
        {"F3-Q2-analog",  3, 3,  0,  2,  -0.05f,  1.06f, 2.4f,  quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {kb, 5.15f, 5.5f}}},
        {"F3-Q3-analog",  3, 3,  0,  3,  -0.05f,  1.06f, 1.3f,  quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {kb, 5.15f, 5.5f}}},
        {"F3-Q4-analog",  4, 3,  0,  4,  0.0f,    1.06f, 0.7f,  quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f}}},
        {"F3-Q5-analog",  5, 3,  0,  5,  0.029f,  1.06f, 0.35f, quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f},  {k, 5.5f, 4.95f}}},
        {"F4-Q2-analog",  4, 4,  0,  2,  0.0f,    1.06f, 1.7f,  quadratic, yes, {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {kc, _, 5.5f},      {k, 5.15f, 5.5f}}},
        {"F4-Q3-analog",  4, 4,  0,  3,  0.0f,    1.06f, 1.2f,  quadratic, yes, {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {kc, _, 5.5f},      {k, 5.15f, 5.5f}}},
        {"F4-Q4-analog",  4, 4,  0,  4,  0.0f,    1.06f, 0.6f,  quadratic, no,  {{ka, 5.1f, _},  {k, 5.5f, _},       {k, 5.15f, 4.95f},  {kc, 5.1f, 5.5f}}},
        {"F4-Q5-analog",  5, 4,  0,  5,  0.036f,  1.06f, 0.32f, quadratic, no,  {{ka, 5.1f, _},  {k, 5.5f, 4.95f},   {k, 5.15f, 4.95f},  {kc, 5.1f, 5.5f},   {k, 5.5f, 4.95f}}},
        {"F5-Q2-analog",  5, 5,  0,  2,  0.1f,    1.06f, 2.0f,  quadratic, yes, {{k, 5.1f, _},   {ka, _, 4.95f},     {kc, 4.95f, 5.5f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 5.5f}}},
        {"F5-Q3-analog",  5, 5,  0,  3,  0.1f,    1.06f, 1.2f,  quadratic, yes, {{k, 5.1f, _},   {ka, _, 4.95f},     {kc, 4.95f, 5.5f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 5.5f}}},
        {"F5-Q4-analog",  5, 5,  0,  4,  0.1f,    1.06f, 0.5f,  quadratic, yes, {{k, 5.1f, _},   {ka, _, 4.95f},     {kc, 4.95f, 5.5f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 5.5f}}},
        {"F5-Q5-analog",  5, 5,  0,  5,  0.05f,   1.06f, 0.21f, quadratic, no,  {{k, 5.5f, _},   {ka, 5.1f, 4.95f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f},  {k, 5.15f, 5.5f}}},
        {"FX-Q2-analog",  5, X,  3,  5,  0.05f,   1.06f, 0.22f, quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.5f, 5.15f},   {kc, 5.1f, 4.95f},  {k, 5.15f, 5.5f}}},
        {"FX-Q3-analog",  5, X,  4,  5,  0.05f,   1.06f, 0.25f, linear,    no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.15f, 4.95f},  {kc, 5.5f, 4.95f},  {k, 5.15f, 5.5f}}},
        {"FX-Q4-analog",  5, X,  2,  5,  0.05f,   1.06f, 0.28f, quadratic, no,  {{k, 5.1f, _},   {ka, 5.5f, 4.95f},  {k, 5.15f, 5.5f},   {kc, 5.1f, 4.95f},  {k, 5.15f, 5.5f}}},

    //   Row              N  Out mix FB  Offset   Upper  Res    Form       48   Stage coefficients (stage 1 state limit 5.5, no other limiter)
        {"F2-Q2-digital", 2, 2,  0,  2,  -0.1f,   1.06f, 2.5f,  linear,    no,  {D(k), L(k)}},
        {"F2-Q3-digital", 3, 2,  0,  3,  -0.05f,  1.01f, 1.05f, linear,    no,  {D(k), L(k), L(k)}},
        {"F2-Q4-digital", 4, 2,  0,  4,  -0.05f,  1.06f, 0.4f,  linear,    no,  {D(k), L(k), L(k), L(k)}},
        {"F2-Q5-digital", 5, 2,  0,  5,  0.0f,    1.06f, 0.18f, linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"F3-Q2-digital", 3, 3,  0,  3,  -0.05f,  1.01f, 1.6f,  linear,    no,  {D(k), L(k), L(k)}},
        {"F3-Q3-digital", 3, 3,  0,  3,  -0.05f,  1.01f, 1.1f,  linear,    no,  {D(k), L(k), L(k)}},
        {"F3-Q4-digital", 4, 3,  0,  4,  0.0f,    1.06f, 0.5f,  linear,    no,  {D(k), L(k), L(k), L(k)}},
        {"F3-Q5-digital", 5, 3,  0,  5,  0.029f,  1.06f, 0.2f,  linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"F4-Q2-digital", 4, 4,  0,  2,  0.0f,    1.06f, 2.2f,  linear,    yes, {D(k), L(ka), L(k), L(k)}},
        {"F4-Q3-digital", 4, 4,  0,  3,  0.0f,    1.06f, 1.2f,  linear,    yes, {D(k), L(ka), L(k), L(k)}},
        {"F4-Q4-digital", 4, 4,  0,  4,  0.0f,    1.06f, 0.5f,  linear,    no,  {D(k), L(k), L(k), L(k)}},
        {"F4-Q5-digital", 5, 4,  0,  5,  0.036f,  1.06f, 0.2f,  linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"F5-Q2-digital", 5, 5,  0,  2,  0.1f,    1.06f, 2.2f,  linear,    yes, {D(k), L(k), L(k), L(k), L(k)}},
        {"F5-Q3-digital", 5, 5,  0,  3,  0.1f,    1.06f, 1.1f,  linear,    yes, {D(k), L(k), L(k), L(k), L(k)}},
        {"F5-Q4-digital", 5, 5,  0,  4,  0.1f,    1.06f, 0.5f,  linear,    yes, {D(k), L(k), L(k), L(k), L(k)}},
        {"F5-Q5-digital", 5, 5,  0,  5,  0.05f,   1.06f, 0.2f,  linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"FX-Q2-digital", 5, X,  3,  5,  0.05f,   1.06f, 0.22f, quadratic, no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"FX-Q3-digital", 5, X,  4,  5,  0.05f,   1.06f, 0.25f, linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
        {"FX-Q4-digital", 5, X,  2,  5,  0.05f,   1.06f, 0.19f, linear,    no,  {D(k), L(k), L(k), L(k), L(k)}},
    }};
    // clang-format on
}();
static_assert(
    [] {
        for (const Row& row : kLadderRows) {
            if (row.name == nullptr) return false;
        }
        return true;
    }(),
    "every row of kLadderRows is written out");

// Index of the row with that name (-1 if none); lets other tables name rows.
constexpr int RowIndex(std::string_view name) {
    for (int i = 0; i < kRowCount; ++i) {
        if (name == kLadderRows[i].name) return i;
    }
    return -1;
}

// Whether any stage of the row uses that coefficient.
constexpr bool Uses(const Row& row, Coef coef) {
    for (int i = 0; i < row.stages; ++i) {
        if (row.stage[i].coef == coef) return true;
    }
    return false;
}

// What follows from row R for the code that runs it.
template <int R>
struct Shape {
    static constexpr Row row = kLadderRows[R];
    static constexpr int kStages = row.stages;
    static constexpr bool kMix = row.output == 0;  // the X mix
    static constexpr int kOutputStage = kMix ? 5 : row.output;
    // Stages 2 to N have no limiter (the digital rows): they are linear as written.
    static constexpr bool kLinearTail = [] {
        for (int i = 1; i < row.stages; ++i) {
            if (row.stage[i].state_limit != kNone || row.stage[i].output_limit != kNone) {
                return false;
            }
        }
        return true;
    }();
    // The stage whose output is taken from its form rather than from the stage before (none
    // in ladders of up to three stages; LadderSteps.h).
    static constexpr int kMidStage = kLinearTail && kStages >= 3 ? kStages - 1 : 0;
    static constexpr bool kQuadratic = row.form == Feedback::kQuadratic;
    // The feedback stage lies at or past the output stage, where the bass boost applies.
    static constexpr bool kFedBoosted = row.feedback >= kOutputStage;
};

// Calls f.template operator()<I>() for I = 0 .. N - 1 in order, inlined: the stages (or terms) of
// a ladder written once for every row.
template <int N, class F>
__attribute__((always_inline)) inline void Unroll(F&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
        (f.template operator()<I>(), ...);
    }
    (std::make_integer_sequence<int, N>());
}

}  // namespace ladder
