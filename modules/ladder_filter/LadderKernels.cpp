// The ladder kernels: one routine, specialised at compile time for every row of kLadderRows
// and for both variants.
//
// Clear and Furry compute the same formulas with the same constants. They differ only in the
// precision of the working values within a sample: Clear carries the whole ladder of one
// sample (stage inputs, limiters, bass boost, feedback product, output mix) in double and
// rounds only what it stores; Furry rounds every intermediate result to single precision.
// Both store the stage states and the feedback term as 32-bit floats after every sample, so a
// run split anywhere gives the same output as one long run, and both run the coefficient
// update in double, rounding the stored coefficient fields to 32 bits.
//
// Arrangement. Written out, one sample is a chain of four operations per stage, and the
// feedback of one sample is the input of the next, so the whole chain is the cost of a sample.
// The kernels evaluate the same formulas in an equivalent arrangement with a short chain:
//  - the soft limiter 0.3315 (u + |u + A| - |u - A|) is 0.3315 u + 0.663 clamp(u, -A, A);
//  - a stage is o = (1 + k) v + (1 - k) s with the new state s' = (1 + k) v - k s on a side
//    branch (u = v + k (v - s), o = s' + s);
//  - stage 1 takes the feedback inside its multiply-add;
//  - everything after stage 1's limiter is linear in (c, u1, s1 .. s5) (stage 1's clamped and
//    unclamped value and the old states) as long as the limiters of stages 2 to N stay inside
//    their knees, where each is the slope 0.9945. The feedback term is computed straight from
//    those values with coefficients worked out at each coefficient update, and the stages
//    run on a side branch. The analog rows test their limiters on that branch; a sample that
//    takes any of them past its knee is recomputed stage by stage as written.
//  - the quadratic feedback r q (1 + 0.02 q) is the product of two such forms, r q and
//    1 + 0.02 q (the 1 and the 0.02 folded into the second), so it adds one multiply to the
//    chain.
//  - a run in which no pitch sample lies below the bass-boost threshold runs a copy of the
//    loop in which the boost factor is the constant 1.
// These arrangements change results only by rounding; the tests hold every kernel to a
// literal double-precision evaluation of its row.
//
// Coefficient updates. Which check points update, and what they compute, depends only on the
// pitch, resonance and zing buffers, never on the signal, so a run plans its updates ahead of
// its samples, up to kSetsAhead check points at a time: it picks the check points that
// update, computes their coefficients side by side (ComputeCoefficients) and builds each
// update's set of per-sample coefficients into a ring of slots in the module. The per-sample
// loop then only switches sets at the planned samples, and the updates, which do not depend
// on each other, overlap instead of each stalling the ladder. The set in force is kept
// between runs with the kernel and fields it was built from, so a run whose pitch and
// resonance did not move builds nothing. Every update does the same arithmetic as it would
// at its sample; only the order of independent work changes, so the output is the same to
// the bit.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "LadderFilter.h"
#include "LadderKernels.h"
#include "vx/VXDenormalGuard.h"
#include "vx/VXFinite.h"

const float kMinCutoffHz = static_cast<float>(440.0 * std::pow(2.0, -2.9999999701976776));
const float kMaxCutoffHz = static_cast<float>(440.0 * std::pow(2.0, 5.59999942779541));
const float kAltMaxCutoffHz = static_cast<float>(440.0 * std::pow(2.0, 5.099999904632568));

namespace ladder {

// clang-format off
constexpr float kResonanceTable[200] = {
    0.999489f, 0.990082f, 0.980347f, 0.970764f, 0.961304f, 0.951948f, 0.94281f,  0.933777f, 0.924866f, 0.916077f,  // -99 .. -90
    0.90741f,  0.898865f, 0.890442f, 0.882141f, 0.873482f, 0.865906f, 0.857941f, 0.850067f, 0.842346f, 0.834686f,  // -89 .. -80
    0.827148f, 0.819733f, 0.812378f, 0.805145f, 0.798004f, 0.790955f, 0.783997f, 0.77713f,  0.770355f, 0.763672f,  // -79 .. -70
    0.75708f,  0.75058f,  0.744141f, 0.737793f, 0.731537f, 0.725342f, 0.719238f, 0.713148f, 0.707245f, 0.701355f,  // -69 .. -60
    0.695557f, 0.689819f, 0.684174f, 0.678558f, 0.673035f, 0.667572f, 0.66217f,  0.65686f,  0.651581f, 0.646393f,  // -59 .. -50
    0.641235f, 0.636169f, 0.631134f, 0.62619f,  0.621277f, 0.616425f, 0.611633f, 0.606903f, 0.602234f, 0.597626f,  // -49 .. -40
    0.593048f, 0.588531f, 0.584045f, 0.574851f, 0.575287f, 0.570953f, 0.566681f, 0.562469f, 0.558289f, 0.554169f,  // -39 .. -30
    0.550079f, 0.546051f, 0.542053f, 0.538116f, 0.53421f,  0.530334f, 0.52652f,  0.522736f, 0.518982f, 0.515289f,  // -29 .. -20
    0.511627f, 0.507948f, 0.504425f, 0.500885f, 0.497375f, 0.493848f, 0.490448f, 0.487061f, 0.483704f, 0.480377f,  // -19 .. -10
    0.477081f, 0.473816f, 0.470581f, 0.467377f, 0.464203f, 0.46109f,  0.457977f, 0.454926f, 0.451874f, 0.448883f,  //  -9 ..   0
    0.445892f, 0.442932f, 0.440033f, 0.437134f, 0.434265f, 0.431427f, 0.428619f, 0.425842f, 0.423048f, 0.42038f,   //   1 ..  10
    0.417664f, 0.415009f, 0.412354f, 0.409729f, 0.407135f, 0.404572f, 0.402008f, 0.399506f, 0.397003f, 0.394501f,  //  11 ..  20
    0.392059f, 0.384818f, 0.387207f, 0.384827f, 0.382477f, 0.380127f, 0.377808f, 0.375488f, 0.37323f,  0.370972f,  //  21 ..  30
    0.368713f, 0.366516f, 0.364319f, 0.362122f, 0.359985f, 0.357849f, 0.355713f, 0.353607f, 0.351532f, 0.349457f,  //  31 ..  40
    0.347412f, 0.345398f, 0.343384f, 0.34137f,  0.339417f, 0.337463f, 0.33551f,  0.333588f, 0.331665f, 0.329773f,  //  41 ..  50
    0.327911f, 0.32605f,  0.324188f, 0.322357f, 0.320557f, 0.318756f, 0.316986f, 0.315216f, 0.313446f, 0.311707f,  //  51 ..  60
    0.309998f, 0.308289f, 0.30658f,  0.304901f, 0.303223f, 0.301575f, 0.299927f, 0.298309f, 0.248692f, 0.295074f,  //  61 ..  70
    0.293488f, 0.291931f, 0.290375f, 0.288818f, 0.287262f, 0.285736f, 0.284241f, 0.282715f, 0.28125f,  0.279755f,  //  71 ..  80
    0.27829f,  0.276825f, 0.275391f, 0.273956f, 0.272552f, 0.271118f, 0.269745f, 0.268341f, 0.266488f, 0.265594f,  //  81 ..  90
    0.264252f, 0.262909f, 0.261566f, 0.260223f, 0.26f,     0.25f,     0.24f,     0.23f,     0.22f,     0.22f,      //  91 .. 100
};
// clang-format on

namespace {

// The largest float below 1 in magnitude, negated: the lowest stable stage coefficient.
constexpr float kLowestStableCoef = -0.99999994f;
static_assert(kLowestStableCoef > -1.0f && kLowestStableCoef - 0x1p-24f == -1.0f);

// The loop guard. Beyond its knees the soft limiter still passes signal at a slope of 0.3315, so
// where the resonance loop's gain through that slope exceeds one (high Resonance and Zing in a
// few rows, at every rate) nothing in the formulas stops the ladder from growing until it
// overflows. The guard bounds the loop where it closes, at the feedback term: a term beyond
// kFeedbackCeiling is held at it (one that is no number is cleared). With the term bounded,
// the ladder is a chain of stable one-pole stages (|k| < 1) fed a bounded input, so every
// state stays bounded: a runaway setting rings at a level the ceiling sets instead of growing.
// The ceiling lies far above any term the filter reaches while its output stays within
// +-kOutputCeiling (the largest seen over loud noise at every setting is between 512 and 1024),
// so the guard changes nothing there. Its test is a branch off the path from one sample's
// feedback to the next. Bad numbers on the inputs never reach the states (see `run`).
constexpr float kFeedbackCeiling = 4096.0f;
// The output is held to +-20.0 (200 V) after the overload attenuation: where the guarded loop
// still rings louder than that (a runaway loop oscillates at a level set by the ceiling), no
// more reaches the host. Output that stays inside it is not touched.
constexpr float kOutputCeiling = 20.0f;

// Overload attenuation by countdown value: down over six runs, hold, back up over six runs.
float OverloadFactor(int32_t countdown) {
    switch (countdown) {
        case 128: return 0.9f;
        case 127: return 0.8f;
        case 126: return 0.7f;
        case 125: return 0.6f;
        case 124: return 0.5f;
        case 123: return 0.4f;
        case 6: return 0.4f;
        case 5: return 0.5f;
        case 4: return 0.6f;
        case 3: return 0.7f;
        case 2: return 0.8f;
        case 1: return 0.9f;
        default: return 0.3f;
    }
}

// A number where the last update stored NaN.
inline bool Renewed(float sample, float last) { return last != last && sample == sample; }

// Like std::clamp, but a NaN passes through (so it reaches the state and gets caught).
template <class T>
inline T Clamp(T x, T limit) {
    const T low = x < -limit ? -limit : x;
    return low > limit ? limit : low;
}

// floor(pos) held to the table's segments [lowest, kResonanceLast - 1]. NaN, and a position
// beyond the 32-bit range, count as the most negative index and so give lowest. The position
// is held in float first, so the conversion stays in range and needs no test of its own.
int32_t SegmentIndex(float pos, int32_t lowest) {
    float held = -128.0f;
    if (pos >= -128.0f && pos < 0x1p31f) held = pos <= 128.0f ? pos : 128.0f;
    int32_t index = static_cast<int32_t>(held);  // toward zero
    index -= held < static_cast<float>(index);
    return std::clamp(index, lowest, kResonanceLast - 1);
}

// The resonance table as segments in double, read by one load each: segment i starts at
// entry i and rises to entry i + 1 (the difference of two floats is exact in double).
struct ResonanceSegment {
    double start;
    double rise;
};
constexpr auto kResonanceSegments = [] {
    std::array<ResonanceSegment, kResonanceLast - kResonanceFirst> segments{};
    for (size_t i = 0; i < segments.size(); ++i) {
        segments[i] = {kResonanceTable[i],
                       static_cast<double>(kResonanceTable[i + 1]) - kResonanceTable[i]};
    }
    return segments;
}();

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

// Clamp over a run, four samples at a time; a NaN passes through as in Clamp.
void HoldWithin(float* samples, int32_t count, float limit) {
    using Floats = float __attribute__((vector_size(16)));
    const Floats high = {limit, limit, limit, limit};
    const Floats low = -high;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats v;
        std::memcpy(&v, samples + i, sizeof v);
        v = v < low ? low : v;
        v = v > high ? high : v;
        std::memcpy(samples + i, &v, sizeof v);
    }
    for (; i < count; ++i) samples[i] = Clamp(samples[i], limit);
}

constexpr bool Uses(const Row& row, Coef coef) {
    for (int i = 0; i < row.stages; ++i) {
        if (row.stage[i].coef == coef) return true;
    }
    return false;
}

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

// True where stages 2 to N have no limiter (the digital rows).
constexpr bool LinearTail(const Row& row) {
    for (int i = 1; i < row.stages; ++i) {
        if (row.stage[i].state_limit != kNone || row.stage[i].output_limit != kNone) return false;
    }
    return true;
}

template <class T>
struct StageCoefs {
    T k[5];  // stage coefficient
    T a[5];  // 1 + k
    T b[5];  // 1 - k
    T half_a1;  // 0.5 (1 + k1): stage 1 takes v = 0.5 (in - feedback)
    T r;
    // Stages 2 to N with their limiters taken as linear (slopes lA, lB: 0.9945 where the
    // stage has the limiter, else 1): s' = sa v - sk s, o = p v + q s.
    T sa[5];  // lA (1 + k)
    T sk[5];  // lA k
    T p[5];   // lB lA (1 + k)
    T q[5];   // lB (1 - lA k)
    Form<T> feedback;   // r times the feedback stage's output
    Form<T> mid;        // output of the stage kMidStage
    Form<T> quadratic;  // 0.02 times the feedback stage's output: the quadratic form's
                        // factor 1 + 0.02 q less its 1
};

}  // namespace

}  // namespace ladder

namespace ladder {
namespace {

// The fields one coefficient update stores.
struct CoefFields {
    float cutoff_coef;
    float coef_a, coef_b, coef_c;  // only those the row's stages use
    float res_pos;
    float res_frac;
    float res_gain;
    int32_t res_index;
    // The resonance gain came out as no number (from a Resonance or Zing that was none) and
    // was cleared: the next check point whose pitch and resonance are numbers updates again.
    bool renew;
};

// The coefficient updates of row R for n (at most kSetsAhead) pairs of pitch and resonance
// samples, all with the same zing. Each step of the arithmetic is taken across all n updates
// before the next: the updates do not depend on each other, so they overlap rather than each
// waiting on the latency of the one before.
template <int R>
void ComputeCoefficients(int n, const float* pitch, const float* resonance, float zing,
                         float two_over_rate, CoefFields* fields) {
    constexpr Row row = kLadderRows[R];
    double cutoff[kSetsAhead];
    for (int i = 0; i < n; ++i) {
        // Float addition rounds the exact sum once, as the stored x requires.
        const float x = pitch[i] + row.pitch_offset;
        if (!(x > 0.2f)) {
            cutoff[i] = kMinCutoffHz;
        } else if (x > row.upper_limit) {
            cutoff[i] = row.upper_limit == 1.01f ? kAltMaxCutoffHz : kMaxCutoffHz;
        } else {
            cutoff[i] = 440.0f * std::exp2(10.0f * static_cast<double>(x) - 5.0f);
        }
    }
    for (int i = 0; i < n; ++i) {
        CoefFields& f = fields[i];
        const double fc = cutoff[i] * static_cast<double>(two_over_rate);
        f.cutoff_coef = static_cast<float>(
            3.2937f * fc - (0.69346f * fc * fc * fc + 0.59515f * fc * fc) - 1.0072f);
        // A stage's pole lies at -k, so the stages are stable only for k above -1. The cubic
        // passes -1 for cutoffs below about 0.11% of the rate (55 Hz at rates above about
        // 50 kHz) and, past its peak of 0.998 just above Nyquist, again for cutoffs above about
        // 0.9 times the rate (the cutoff limits at rates below about 24 kHz). There k is held
        // just inside, which changes nothing where the formula stays stable.
        if (!(f.cutoff_coef >= kLowestStableCoef)) f.cutoff_coef = kLowestStableCoef;
        const double k = f.cutoff_coef;
        if constexpr (Uses(row, Coef::kKa)) f.coef_a = static_cast<float>(0.994375 * k);
        if constexpr (Uses(row, Coef::kKb)) f.coef_b = static_cast<float>(1.000625 * k);
        if constexpr (Uses(row, Coef::kKc)) f.coef_c = static_cast<float>(1.0038 * k);
        f.res_pos = static_cast<float>(k * static_cast<double>(zing) * 99.0);
    }
    for (int i = 0; i < n; ++i) {
        CoefFields& f = fields[i];
        const int32_t index = SegmentIndex(f.res_pos, row.min_index);
        f.res_index = index;
        // Taken from the clamped index, so beyond the table's ends the end segment is extended.
        f.res_frac = static_cast<float>(static_cast<double>(f.res_pos) - index);
        const ResonanceSegment& segment = kResonanceSegments[index - kResonanceFirst];
        const double t = segment.start + segment.rise * static_cast<double>(f.res_frac);
        f.res_gain = static_cast<float>(t * row.res_factor * static_cast<double>(resonance[i]));
        f.renew = !std::isfinite(f.res_gain);
        if (f.renew) f.res_gain = 0.0f;
    }
}

}  // namespace
}  // namespace ladder

template <int R, bool Furry>
void LadderFilter::ProcessLadder(int32_t start, int32_t count) {
    if (count <= 0) return;
    VXDenormalGuard flush_subnormals;
    if (VXCountNonFinite(m_signal + start, count) == 0 &&
        VXCountNonFinite(m_pitch + start, count) == 0) [[likely]] {
        RunLadder<R, Furry>(start, count);
    } else {
        RunLadderOnCleanCopies<R, Furry>(start, count);
    }
    FinishRun(m_output + start, count);
}

// A run whose signal or pitch holds a sample that is no number or infinite (rare, so found
// once per run) runs on copies in which such a signal sample is silence and such a pitch
// repeats the last good one, as the bridge holds a bad control value: nothing but numbers
// reaches the states, and a bad sample leaves no trace in the ladder. The copies are made
// kCleanCopy samples at a time and each piece is run as a stretch of its own, so this rare
// case costs the loops nothing. Only the first piece is shorter, and kCleanCopy is a multiple
// of 48: every piece ends a multiple of 48 samples before the run's end, so the check points
// (and every 48th sample) fall where they fall in the whole run, all pieces read the run's
// first zing, and the output is what the whole run would give on the clean copies.
template <int R, bool Furry>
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
    static_assert(kCleanCopy % 48 == 0);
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
        RunLadder<R, Furry>(0, n);
        done += n;
    }
    m_signal = signal;
    m_pitch = pitch;
    m_resonance = resonance;
    m_zing = zing;
    m_output = output;
}

// After every run: the overload attenuation, then the output ceiling.
void LadderFilter::FinishRun(float* out, int32_t count) {
    // Overload guard: only the run's first sample is tested, and only for positive excess.
    if (out[0] > 2.0f) {
        if (m_overload_count == 0) {
            m_overload_count = 128;
        } else if (m_overload_count < 64) {
            m_overload_count = 64;
        }
    }
    if (m_overload_count != 0) {
        const float factor = ladder::OverloadFactor(m_overload_count);
        for (int32_t i = 0; i < count; ++i) out[i] *= factor;
        --m_overload_count;
    }
    ladder::HoldWithin(out, count, ladder::kOutputCeiling);
}

template <int R, bool Furry>
void LadderFilter::RunLadder(int32_t start, int32_t count) {
    using namespace ladder;
    using T = std::conditional_t<Furry, float, double>;
    constexpr Row row = kLadderRows[R];
    constexpr int kStages = row.stages;
    constexpr bool kMix = row.output == X;
    constexpr int kOutputStage = kMix ? 5 : row.output;
    constexpr T kLimitSlope = T(0.3315);    // slope of the soft limiter beyond its knees
    constexpr T kLimitInner = T(2 * 0.3315);  // added inside the knees: 0.9945 in all
    // Digital rows limit stage 1 alone: their stages 2 to N are linear as written.
    constexpr bool kLinearTail = LinearTail(row);
    // The stage whose output is taken from its form rather than from the stage before (none
    // in ladders of up to three stages).
    constexpr int kMidStage = kLinearTail && kStages >= 3 ? kStages - 1 : 0;
    constexpr int32_t kKernelId = 2 * R + (Furry ? 1 : 0);
    static_assert(sizeof(StageCoefs<T>) <= kCoefSetBytes);

    const float* const in = m_signal + start;
    const float* const pitch = m_pitch + start;
    const float* const res = m_resonance + start;
    float* const out = m_output + start;
    const float zing = m_zing[start];

    // The type can change only between runs; the X mix ignores it.
    const bool high_pass = !kMix && m_type != 0;
    const T gain = static_cast<T>(m_output_gain);
    const T gain_of_output = high_pass ? -gain : gain;
    const T gain_of_input = high_pass ? gain : T(0);
    const float threshold = m_bass_threshold;
    const double wide_threshold = threshold;  // converted once, not at every boosted sample
    const double amount = m_bass_amount;

    float s[5] = {m_stage[0], m_stage[1], m_stage[2], m_stage[3], m_stage[4]};
    float feedback = m_feedback;
    const StageCoefs<T>* c = nullptr;  // the set in force

    // What fields computed in this run come from besides pitch and resonance.
    const FieldsOrigin origin{kKernelId, std::bit_cast<uint32_t>(zing),
                              std::bit_cast<uint32_t>(m_two_over_rate)};
    // Stores the fields of an update, as the state record keeps them between runs.
    auto store = [&](const CoefFields& fields, float p, float r) {
        m_fields_origin = origin;
        m_last_pitch = p;
        m_last_resonance = fields.renew ? std::numeric_limits<float>::quiet_NaN() : r;
        m_cutoff_coef = fields.cutoff_coef;
        if constexpr (Uses(row, Coef::kKa)) m_coef_a = fields.coef_a;
        if constexpr (Uses(row, Coef::kKb)) m_coef_b = fields.coef_b;
        if constexpr (Uses(row, Coef::kKc)) m_coef_c = fields.coef_c;
        m_res_pos = fields.res_pos;
        m_res_index = fields.res_index;
        m_res_frac = fields.res_frac;
        m_res_gain = fields.res_gain;
    };

    // A set holds only what the loops read: a form only the entries that eval (below) takes
    // for its stage, its c and u1 terms joined only if it is evaluated Inside, and the stage
    // coefficients as written only where a row can fall back to exact_step (rows with
    // limiters past stage 1). Sets are built at every update, so every store left out counts.
    auto keep = [&]<int Stage, bool Boosted, bool Joined>(Form<T>& kept, const Form<T>& form,
                                                          T scale) __attribute__((always_inline)) {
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
    };

    // The set of per-sample coefficients that an update's fields give. Its loops are unrolled
    // so that the forms stay in registers: a set is built at every update.
    auto build = [&](StageCoefs<T>& set, const CoefFields& fields) {
        T k[5], a[5];
        [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (
                [&]() __attribute__((always_inline)) {
                    constexpr Coef kCoef = kLadderRows[R].stage[I].coef;
                    float coef = fields.cutoff_coef;
                    if constexpr (kCoef == Coef::kKa) coef = fields.coef_a;
                    if constexpr (kCoef == Coef::kKb) coef = fields.coef_b;
                    if constexpr (kCoef == Coef::kKc) coef = fields.coef_c;
                    k[I] = static_cast<T>(coef);
                    a[I] = T(1) + k[I];
                    if constexpr (I == 0 || !kLinearTail) set.k[I] = k[I];
                    if constexpr (!kLinearTail) {
                        set.a[I] = a[I];
                        set.b[I] = T(1) - k[I];
                    }
                }(),
                ...);
        }(std::make_integer_sequence<int, kStages>());
        set.half_a1 = T(0.5) * a[0];
        const T r = static_cast<T>(fields.res_gain);
        if constexpr (!kLinearTail) set.r = r;

        // Forms reach only as far as the stages do (c, u1, s1 .. sN), and gp stays empty before
        // the output stage. v is the form of the previous stage's output.
        Form<T> v;
        v.pl[0] = kLimitInner;  // stage 1 exactly: s'1 = 0.3315 u1 + 0.663 c, o1 = s'1 + s1
        v.pl[1] = kLimitSlope;
        v.pl[2] = T(1);
        Form<T> fed;  // the feedback stage's output
        if constexpr (row.feedback == 1) fed = v;
        [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (
                [&]() __attribute__((always_inline)) {
                    constexpr int i = I + 1;
                    constexpr Stage st = row.stage[i];
                    constexpr bool kBoosted = i + 1 > kOutputStage;  // input passed the boost
                    constexpr T kStateScale =
                        st.state_limit != kNone ? kLimitSlope + kLimitInner : T(1);
                    constexpr T kOutputScale =
                        st.output_limit != kNone ? kLimitSlope + kLimitInner : T(1);
                    const T sa = a[i] * kStateScale;
                    const T sk = k[i] * kStateScale;
                    const T p = kOutputScale * sa;
                    const T q = kOutputScale * (T(1) - sk);
                    set.sa[i] = sa;
                    set.sk[i] = sk;
                    if constexpr (st.output_limit != kNone) set.p[i] = p;
                    set.q[i] = q;
                    // o = p v + q s: only entries that can be non-zero are touched (before the
                    // output stage c, u1 and s1 .. s(i); after it gp up to the output stage).
                    if constexpr (kBoosted) {
                        #pragma GCC unroll 8
                        for (int j = 0; j < 2 + kOutputStage; ++j) v.gp[j] *= p;
                        #pragma GCC unroll 8
                        for (int j = 2 + kOutputStage; j < 2 + i; ++j) v.pl[j] *= p;
                    } else {
                        #pragma GCC unroll 8
                        for (int j = 0; j < 2 + i; ++j) v.pl[j] *= p;
                    }
                    v.pl[2 + i] = q;
                    if constexpr (i + 1 == kOutputStage) {
                        #pragma GCC unroll 8
                        for (int j = 0; j < 2 + i + 1; ++j) {
                            v.gp[j] = v.pl[j];
                            v.pl[j] = T(0);
                        }
                    }
                    if constexpr (i + 1 == row.feedback) fed = v;
                    if constexpr (i + 1 == kMidStage) {
                        keep.template operator()<kMidStage, (kMidStage >= kOutputStage), false>(
                            set.mid, v, T(1));
                    }
                }(),
                ...);
        }(std::make_integer_sequence<int, kStages - 1>());
        constexpr bool kFedBoosted = row.feedback >= kOutputStage;
        if constexpr (row.form == Feedback::kQuadratic) {
            keep.template operator()<row.feedback, kFedBoosted, true>(set.quadratic, fed,
                                                                      T(0.02));
        }
        keep.template operator()<row.feedback, kFedBoosted, true>(set.feedback, fed, r);
    };

    // The loop guard (kFeedbackCeiling), on the rare sample whose feedback term is beyond the
    // ceiling or no number. The branch is kept a branch: as a select it would lie on the path
    // from this sample's feedback to the next.
    uint32_t guarded = 0;
    auto guard_loop = [&]() __attribute__((always_inline)) {
        asm volatile("");
        feedback = std::isnan(feedback) ? 0.0f : std::copysign(kFeedbackCeiling, feedback);
        ++guarded;
    };

    auto boost_of = [&](float p) __attribute__((always_inline)) -> T {
        if (p >= threshold) return T(1);
        if constexpr (row.fixed_boost) {
            return static_cast<T>(1.0 + (0.5 - static_cast<double>(p)) * 0.5);
        } else {
            return static_cast<T>(1.0 + (wide_threshold - p) * amount);
        }
    };

    // One sample of the ladder, stage by stage with every limiter as written; x is the input
    // sample (already halved on a first sample).
    auto exact_step = [&](T x, T boost) __attribute__((always_inline)) -> float {
        T v = T(0);       // input of the next stage
        T q = T(0);       // output of the feedback stage
        T tapped = T(0);  // output of the output stage, boosted
        T mixed = T(0);   // X mix: new state of stage j
        [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (
                [&]() __attribute__((always_inline)) {
                    constexpr Stage st = row.stage[I];
                    const T old = static_cast<T>(s[I]);
                    T u;
                    if constexpr (I == 0) {
                        u = (c->half_a1 * x - c->k[0] * old) -
                            c->half_a1 * static_cast<T>(feedback);
                    } else {
                        u = c->a[I] * v - c->k[I] * old;
                    }
                    T next_state;
                    T o;
                    if constexpr (st.state_limit != kNone) {
                        const T clamped = Clamp(u, static_cast<T>(st.state_limit));
                        next_state = kLimitSlope * u + kLimitInner * clamped;
                        o = kLimitInner * clamped + (kLimitSlope * u + old);
                    } else {
                        next_state = u;
                        if constexpr (I == 0) {
                            o = u + old;
                        } else {
                            o = c->a[I] * v + c->b[I] * old;
                        }
                    }
                    if constexpr (st.output_limit != kNone) {
                        o = kLimitSlope * o +
                            kLimitInner * Clamp(o, static_cast<T>(st.output_limit));
                    }
                    if constexpr (I + 1 == kOutputStage) {
                        o *= boost;
                        tapped = o;
                    }
                    if constexpr (I + 1 == row.mix_stage) mixed = next_state;
                    if constexpr (I + 1 == row.feedback) q = o;
                    s[I] = static_cast<float>(next_state);
                    v = o;
                }(),
                ...);
        }(std::make_integer_sequence<int, kStages>());

        if constexpr (row.form == Feedback::kQuadratic) {
            feedback = static_cast<float>((c->r * q) * (T(1) + T(0.02) * q));
        } else {
            feedback = static_cast<float>(c->r * q);
        }
        if constexpr (kMix) {
            return static_cast<float>(gain * (T(2) * mixed - tapped));
        } else {
            return static_cast<float>(gain_of_output * tapped + gain_of_input * x);
        }
    };

    // A form's value for the sample whose basis is b, plus one with PlusOne.
    // Terms of old states first, so that c and u1 come in last.
    // With Inside, stage 1's limiter is known to be inside its knees (c = u1), which takes the
    // clamp off the chain.
    // Each term that passed the output stage carries the boost in its coefficient (a product
    // of pitch and set alone, off the chain), so that nothing but the term's own multiply lies
    // between an old state and the feedback: one multiplication of the sum by the boost would
    // add its latency to the path from the states of one sample to the feedback of the next.
    // A boost of exactly 1 gives the same bits as the flat loop, which leaves it out.
    auto eval = [&]<int Stage, bool Boosted, bool Inside = false, bool PlusOne = false>(
                    const Form<T>& f, const T* b, T boost) __attribute__((always_inline)) -> T {
        // Old states in stage order (the deepest is ready last), then u1 and c.
        T rest = PlusOne ? T(1) : T(0);
        if constexpr (Boosted) {
            [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
                ((rest += (boost * f.gp[2 + J]) * b[2 + J]), ...);
            }(std::make_integer_sequence<int, kOutputStage>());
            [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
                ((rest += f.pl[2 + kOutputStage + J] * b[2 + kOutputStage + J]), ...);
            }(std::make_integer_sequence<int, (Stage > kOutputStage ? Stage - kOutputStage : 0)>());
            if constexpr (Inside) return (boost * f.joined) * b[1] + rest;
            return (boost * f.gp[0]) * b[0] + ((boost * f.gp[1]) * b[1] + rest);
        } else {
            [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
                ((rest += f.pl[2 + J] * b[2 + J]), ...);
            }(std::make_integer_sequence<int, Stage>());
            if constexpr (Inside) return f.joined * b[1] + rest;
            return f.pl[0] * b[0] + (f.pl[1] * b[1] + rest);
        }
    };

    // One sample in the short form. Stage 1 runs as written, limiter included. Stages 2 to N
    // run on a side branch with their limiters taken as linear (slope 0.9945), and the
    // feedback comes straight from stage 1's values and the old states through its linear
    // form, so the chain from one sample's feedback to the next is stage 1 and one
    // multiply-add. Where a limiter of stages 2 to N would leave its linear part (only the
    // analog rows have them), the sample is recomputed stage by stage as written.
    auto linear_step = [&](T x, T boost) __attribute__((always_inline)) -> float {
        const T old1 = static_cast<T>(s[0]);
        const T u1 = (c->half_a1 * x - c->k[0] * old1) - c->half_a1 * static_cast<T>(feedback);
        const T clamped = Clamp(u1, static_cast<T>(row.stage[0].state_limit));
        const T b[7] = {clamped, u1, old1, static_cast<T>(s[1]), static_cast<T>(s[2]),
                        static_cast<T>(s[3]), static_cast<T>(s[4])};
        constexpr bool kBoosted = row.feedback >= kOutputStage;
        // The feedback term, and for the quadratic form its factor 1 + 0.02 q, both straight
        // from the basis: the feedback of the next sample then waits for one multiply.
        constexpr bool kQuadratic = row.form == Feedback::kQuadratic;
        T fed;
        T swell = T(1);
        if (std::fabs(u1) <= static_cast<T>(row.stage[0].state_limit)) [[likely]] {
            fed = eval.template operator()<row.feedback, kBoosted, true>(c->feedback, b, boost);
            if constexpr (kQuadratic) {
                swell = eval.template operator()<row.feedback, kBoosted, true, true>(
                    c->quadratic, b, boost);
            }
        } else {
            fed = eval.template operator()<row.feedback, kBoosted>(c->feedback, b, boost);
            if constexpr (kQuadratic) {
                swell = eval.template operator()<row.feedback, kBoosted, false, true>(
                    c->quadratic, b, boost);
            }
        }

        T next[5];
        next[0] = kLimitSlope * u1 + kLimitInner * clamped;
        T v = kLimitInner * clamped + (kLimitSlope * u1 + old1);
        T tapped = T(0), mixed = T(0);
        bool linear = true;
        [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (
                [&]() __attribute__((always_inline)) {
                    constexpr int kStage = I + 1;
                    constexpr Stage st = row.stage[I];
                    if constexpr (I > 0) {
                        const T old = b[2 + I];
                        const T av = c->sa[I] * v;
                        next[I] = av - c->sk[I] * old;
                        if constexpr (st.state_limit != kNone) {
                            linear = linear && std::fabs(next[I]) <=
                                                   (kLimitSlope + kLimitInner) * T(st.state_limit);
                        }
                        if constexpr (kStage == kMidStage) {
                            // Straight from stage 1 and the old states: the deeper stages
                            // then wait less for their inputs.
                            v = eval.template operator()<kStage, (kStage >= kOutputStage)>(
                                c->mid, b, boost);
                        } else if constexpr (st.output_limit != kNone) {
                            v = c->p[I] * v + c->q[I] * old;
                        } else {
                            v = av + c->q[I] * old;
                        }
                        if constexpr (st.output_limit != kNone) {
                            linear = linear && std::fabs(next[I] + old) <= T(st.output_limit);
                        }
                    }
                    if constexpr (kStage == kOutputStage) {
                        if constexpr (kStage != kMidStage) v = boost * v;
                        tapped = v;
                    }
                    if constexpr (kStage == row.mix_stage) mixed = next[I];
                }(),
                ...);
        }(std::make_integer_sequence<int, kStages>());
        if constexpr (!kLinearTail) {
            if (!linear) [[unlikely]] {
                return exact_step(x, boost);
            }
        }
        for (int i = 0; i < kStages; ++i) s[i] = static_cast<float>(next[i]);
        feedback = static_cast<float>(kQuadratic ? fed * swell : fed);
        if constexpr (kMix) {
            return static_cast<float>(gain * (T(2) * mixed - tapped));
        } else {
            return static_cast<float>(gain_of_output * tapped + gain_of_input * x);
        }
    };
    // The coefficient sets, a ring of kCoefSlots. The slot m_coef_slot holds the set in force
    // between runs, kept with the kernel and the fields it was built from, so that a run whose
    // pitch and resonance did not move builds nothing; the updates planned ahead within a run
    // build theirs into the slots that follow it.
    StageCoefs<T>* const sets = std::launder(reinterpret_cast<StageCoefs<T>*>(m_coef_sets));
    auto fields_key = [&] {
        return CoefSetKey{kKernelId, m_cutoff_coef, m_coef_a, m_coef_b, m_coef_c, m_res_gain};
    };
    int slot = m_coef_slot;  // the slot of the set in force
    auto slot_after = [](int from, int n) { return (from + 1 + n) % kCoefSlots; };
    bool updated = false;

    // The updates of the check points from sample j on, up to kSetsAhead check points: run in
    // order (so the stored fields end as the last of them leaves them), their sets built into
    // the slots after the one in force and their samples listed in `at`, followed by the end
    // of the stretch they cover. None of this depends on the signal, so it runs ahead of the
    // per-sample loop and leaves it nothing to wait for but a switch of sets.
    //
    // An update whose pitch and resonance are those of the one before it (the rows that update
    // every 48 samples do so while nothing moves) gives the same fields and set to the bit:
    // it reuses that set rather than computing one. The first update of a stretch compares
    // with the fields in force, and only if those came from the same kernel, zing and rate.
    // Each update's set is in the slot set_of[u]; new sets take the slots after the one in
    // force, in order.
    int32_t at[kSetsAhead + 1];
    int set_of[kSetsAhead];
    auto plan = [&](int32_t j) -> int {
        int n = 0;
        // The pitch and resonance of the updates that compute, in order.
        float fresh_pitch[kSetsAhead];
        float fresh_res[kSetsAhead];
        int fresh = 0;
        bool repeat[kSetsAhead];
        const bool same_origin = std::memcmp(&m_fields_origin, &origin, sizeof origin) == 0;
        float last_pitch = m_last_pitch;
        float last_res = m_last_resonance;
        // Check points lie every 12 samples before the run's last sample.
        int32_t check = j + (count - 1 - j) % 12;
        for (int planned = 0; planned < kSetsAhead && check < count; ++planned, check += 12) {
            const float p = pitch[check];
            const float r = res[check];
            // NaN compares as unchanged. The pitch is a number here (RunLadderOnCleanCopies);
            // after an update that gave no resonance gain (CoefFields::renew) a number updates
            // again, which would otherwise hold a bad Resonance or Zing for good.
            bool due = p < last_pitch || p > last_pitch || r < last_res || r > last_res ||
                       Renewed(r, last_res);
            if constexpr (row.every_48) due = due || (count - 1 - check) % 48 == 0;
            if (due) {
                repeat[n] = (n > 0 || same_origin) &&
                            std::bit_cast<uint32_t>(p) == std::bit_cast<uint32_t>(last_pitch) &&
                            std::bit_cast<uint32_t>(r) == std::bit_cast<uint32_t>(last_res);
                if (!repeat[n]) {
                    fresh_pitch[fresh] = p;
                    fresh_res[fresh++] = r;
                }
                last_pitch = p;
                last_res = r;
                at[n++] = check;
            }
        }
        at[n] = check - 11;
        if (n != 0) {
            // The fresh updates side by side, then every update's set.
            CoefFields computed[kSetsAhead];
            if (fresh != 0) {
                ComputeCoefficients<R>(fresh, fresh_pitch, fresh_res, zing, m_two_over_rate,
                                       computed);
            }
            CoefFields fields = {m_cutoff_coef, m_coef_a,   m_coef_b,    m_coef_c, m_res_pos,
                                 m_res_frac,    m_res_gain, m_res_index, false};
            int built = 0;
            for (int u = 0; u < n; ++u) {
                if (repeat[u]) {
                    set_of[u] = u == 0 ? slot : set_of[u - 1];
                } else {
                    set_of[u] = slot_after(slot, built);
                    fields = computed[built++];
                    build(sets[set_of[u]], fields);
                }
            }
            store(fields, last_pitch, last_res);
        }
        return n;
    };

    // Flat: no sample of the run lies below the bass-boost threshold, so the boost factor is
    // the constant 1 and its multiplications drop out.
    auto run = [&]<bool kFlat>() __attribute__((always_inline)) {
        auto step = [&](T x, float p) __attribute__((always_inline)) -> float {
            const float y = linear_step(x, kFlat ? T(1) : boost_of(p));
            if (!(std::fabs(feedback) <= kFeedbackCeiling)) [[unlikely]] {
                guard_loop();
            }
            return y;
        };
        int32_t j = 0;
        if (m_reset) {
            // First sample after a reset: fresh coefficients, half the input.
            CoefFields fields;
            ComputeCoefficients<R>(1, pitch, res, zing, m_two_over_rate, &fields);
            store(fields, pitch[0], res[0]);
            build(sets[slot], fields);
            if (!(std::fabs(feedback) >= 3e-34)) feedback = 0.0f;
            updated = true;
            m_reset = false;
            c = &sets[slot];
            out[0] = step(T(0.5) * static_cast<T>(in[0]), pitch[0]);
            j = 1;
        } else {
            const CoefSetKey key = fields_key();
            if (std::memcmp(&key, &m_coef_key, sizeof key) != 0) {
                build(sets[slot], CoefFields{m_cutoff_coef, m_coef_a, m_coef_b, m_coef_c, m_res_pos,
                                             m_res_frac, m_res_gain, m_res_index, false});
                m_coef_key = key;
            }
            c = &sets[slot];
        }
        // The planned stretch: its updates at[0 .. n - 1], the next of them u, its end at[n].
        int n = 0;
        int u = 0;
        at[0] = j;
        while (j < count) {
            if (j == at[n]) {
                if (n != 0) slot = set_of[n - 1];
                n = plan(j);
                u = 0;
                updated = updated || n != 0;
            }
            // Check points lie every 12 samples before the run's last sample.
            const int32_t check = j + (count - 1 - j) % 12;
            for (; j < check; ++j) out[j] = step(static_cast<T>(in[j]), pitch[j]);
            if (u < n && j == at[u]) {
                // A feedback term in the subnormal range, or not a number, ends at an update.
                if (!(std::fabs(feedback) >= 3e-34)) feedback = 0.0f;
                c = &sets[set_of[u]];
                ++u;
            }
            out[j] = step(static_cast<T>(in[j]), pitch[j]);
            ++j;
        }
        if (n != 0) slot = set_of[n - 1];
    };
    if (NoneBelow(pitch, count, threshold)) {
        run.template operator()<true>();
    } else {
        run.template operator()<false>();
    }

    m_loop_guard_count += guarded;
    if (updated) {
        m_coef_slot = slot;
        m_coef_key = fields_key();
    }

    bool finite = std::isfinite(feedback);
    for (float state : s) finite = finite && std::isfinite(state);
    if (finite) {
        for (int i = 0; i < 5; ++i) m_stage[i] = s[i];
        m_feedback = feedback;
    } else {
        // Only an input far beyond any audio level (around 1e36) overflows the states now that
        // the loop guard bounds the feedback; a state that is no number would keep the ladder
        // at NaN for good: clear it as a reset does, so the damage ends with this run.
        for (float& state : m_stage) state = 0.0f;
        m_feedback = 0.0f;
        m_reset = true;
    }
}

namespace ladder {
namespace {

template <bool Furry, int... R>
constexpr std::array<ProcessFunction, sizeof...(R)> MakeKernels(std::integer_sequence<int, R...>) {
    return {ProcessFunctionOf<&LadderFilter::ProcessLadder<R, Furry>>()...};
}

constexpr std::array<ProcessFunction, kRowCount> kKernels[2] = {
    MakeKernels<false>(std::make_integer_sequence<int, kRowCount>()),
    MakeKernels<true>(std::make_integer_sequence<int, kRowCount>()),
};

}  // namespace

const ProcessFunction& Kernel(int row, bool furry) {
    return kKernels[furry ? 1 : 0][static_cast<size_t>(row)];
}

}  // namespace ladder
