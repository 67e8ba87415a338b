// One coefficient update: from a pitch, a resonance, the zing and the rate to the fields the
// state record stores (the stage coefficient k with its detuned copies, the position in the
// resonance table and the resonance gain). The kernels run updates at check points
// (LadderPlan.h) and turn their fields into the per-sample coefficient sets (LadderCoefSets.h).
// An update runs in double and rounds the stored fields to 32 bits, in both versions.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "LadderRows.h"

namespace ladder {

// Cutoff limits, computed once when the library is loaded.
inline const float kMinCutoffHz = static_cast<float>(440.0 * std::pow(2.0, -2.9999999701976776));
inline const float kMaxCutoffHz = static_cast<float>(440.0 * std::pow(2.0, 5.59999942779541));
inline const float kAltMaxCutoffHz = static_cast<float>(440.0 * std::pow(2.0, 5.099999904632568));

// The largest float below 1 in magnitude, negated: the lowest stable stage coefficient.
inline constexpr float kLowestStableCoef = -0.99999994f;
static_assert(kLowestStableCoef > -1.0f && kLowestStableCoef - 0x1p-24f == -1.0f);

// Resonance gain table, indices -99 to 100 (element 0 is index -99). Used exactly as listed,
// including the entries that break its steady fall (-36, 22, 69, 89).
inline constexpr int kResonanceFirst = -99;
inline constexpr int kResonanceLast = 100;
// clang-format off
inline constexpr float kResonanceTable[200] = {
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

// The resonance table as segments in double, read by one load each: segment i starts at
// entry i and rises to entry i + 1 (the difference of two floats is exact in double).
struct ResonanceSegment {
    double start;
    double rise;
};
inline constexpr auto kResonanceSegments = [] {
    std::array<ResonanceSegment, kResonanceLast - kResonanceFirst> segments{};
    for (size_t i = 0; i < segments.size(); ++i) {
        segments[i] = {kResonanceTable[i],
                       static_cast<double>(kResonanceTable[i + 1]) - kResonanceTable[i]};
    }
    return segments;
}();

// floor(pos) held to the table's segments [lowest, kResonanceLast - 1]. NaN, and a position
// beyond the 32-bit range, count as the most negative index and so give lowest. The position
// is held in float first, so the conversion stays in range and needs no test of its own.
inline int32_t SegmentIndex(float pos, int32_t lowest) {
    float held = -128.0f;
    if (pos >= -128.0f && pos < 0x1p31f) held = pos <= 128.0f ? pos : 128.0f;
    int32_t index = static_cast<int32_t>(held);  // toward zero
    index -= held < static_cast<float>(index);
    return std::clamp(index, lowest, kResonanceLast - 1);
}

// The fields one coefficient update stores.
struct CoefFields {
    float cutoff_coef;
    float coef_a, coef_b, coef_c;  // only those the row's stages use
    float res_pos;
    float res_frac;
    float res_gain;
    int32_t res_index;
    // The resonance gain came out as no number (from a Resonance or Zing that was none) and
    // was cleared: the next check point whose resonance is a number updates again.
    bool renew;
};

// The most updates computed side by side (the planner plans that many ahead, LadderPlan.h).
inline constexpr int kSetsAhead = 16;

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

}  // namespace ladder
