// The 76 kernels: coefficient updates, limiter, check points, overload guard, bass boost,
// and whole rows against an independent double-precision model and against the transfer
// function their stage and feedback equations give in the z-domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "LadderHarness.h"

namespace laddertest {

// Reference rows, one for each key from 0 to 37. A key is 8 x filter tap + 2 x feedback tap + 1
// for a digital row, so F5-Q5-digital is 8 x 3 + 2 x 3 + 1 = 31. An output of 0 marks the X tap,
// which mixes the state of stage `mix` with the output of stage 5. SettingsOf turns the key back
// into settings, so a wrong key would test one kernel against another row's formulas.
std::vector<RefRow> RefRows() {
    const RefStage d1{0, 5.5, 0}, dk{0, 0, 0}, dka{1, 0, 0};
    // Digital rows share one stage pattern: stage 1 limits its state at 5.5 and the later stages
    // are linear, since a limit of 0 means no limiter. With ka2 set, stage 2 runs on the detuned
    // coefficient ka instead of k.
    auto digital = [&](std::string name, int n, int out, int mix, int fb, float off, float up,
                       float factor, bool quad, bool e48, int key, bool ka2 = false) {
        RefRow row{name, n, out, mix, fb, off, up, factor, quad, e48, {d1}, key};
        // Stage 1 is already in the list, so the loop adds stages 2 to n.
        for (int i = 1; i < n; ++i) row.stage.push_back(i == 1 && ka2 ? dka : dk);
        return row;
    };
    // Analog stages: {coefficient, state limit A, output limit B}.
    return {
        {"F2-Q2-analog",
         2,
         2,
         0,
         2,
         -0.1f,
         1.01f,
         2.5f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}},
         0},
        {"F2-Q3-analog",
         3,
         2,
         0,
         3,
         -0.05f,
         1.06f,
         1.2f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {2, 5.15, 5.5}},
         2},
        {"F2-Q4-analog",
         4,
         2,
         0,
         4,
         -0.05f,
         1.06f,
         0.65f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.15, 5.5}, {3, 5.1, 4.95}},
         4},
        {"F2-Q5-analog",
         5,
         2,
         0,
         5,
         0.0f,
         1.06f,
         0.33f,
         true,
         false,
         {{0, 5.1, 0}, {1, 4.95, 5.5}, {0, 5.15, 5.5}, {3, 5.1, 4.95}, {0, 5.5, 4.95}},
         6},
        {"F3-Q2-analog",
         3,
         3,
         0,
         2,
         -0.05f,
         1.06f,
         2.4f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {2, 5.15, 5.5}},
         8},
        {"F3-Q3-analog",
         3,
         3,
         0,
         3,
         -0.05f,
         1.06f,
         1.3f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {2, 5.15, 5.5}},
         10},
        {"F3-Q4-analog",
         4,
         3,
         0,
         4,
         0.0f,
         1.06f,
         0.7f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.15, 5.5}, {3, 5.1, 4.95}},
         12},
        {"F3-Q5-analog",
         5,
         3,
         0,
         5,
         0.029f,
         1.06f,
         0.35f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.15, 5.5}, {3, 5.1, 4.95}, {0, 5.5, 4.95}},
         14},
        {"F4-Q2-analog",
         4,
         4,
         0,
         2,
         0.0f,
         1.06f,
         1.7f,
         true,
         true,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {3, 0, 5.5}, {0, 5.15, 5.5}},
         16},
        {"F4-Q3-analog",
         4,
         4,
         0,
         3,
         0.0f,
         1.06f,
         1.2f,
         true,
         true,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {3, 0, 5.5}, {0, 5.15, 5.5}},
         18},
        {"F4-Q4-analog",
         4,
         4,
         0,
         4,
         0.0f,
         1.06f,
         0.6f,
         true,
         false,
         {{1, 5.1, 0}, {0, 5.5, 0}, {0, 5.15, 4.95}, {3, 5.1, 5.5}},
         20},
        {"F4-Q5-analog",
         5,
         4,
         0,
         5,
         0.036f,
         1.06f,
         0.32f,
         true,
         false,
         {{1, 5.1, 0}, {0, 5.5, 4.95}, {0, 5.15, 4.95}, {3, 5.1, 5.5}, {0, 5.5, 4.95}},
         22},
        {"F5-Q2-analog",
         5,
         5,
         0,
         2,
         0.1f,
         1.06f,
         2.0f,
         true,
         true,
         {{0, 5.1, 0}, {1, 0, 4.95}, {3, 4.95, 5.5}, {0, 5.15, 5.5}, {3, 5.1, 5.5}},
         24},
        {"F5-Q3-analog",
         5,
         5,
         0,
         3,
         0.1f,
         1.06f,
         1.2f,
         true,
         true,
         {{0, 5.1, 0}, {1, 0, 4.95}, {3, 4.95, 5.5}, {0, 5.15, 5.5}, {3, 5.1, 5.5}},
         26},
        {"F5-Q4-analog",
         5,
         5,
         0,
         4,
         0.1f,
         1.06f,
         0.5f,
         true,
         true,
         {{0, 5.1, 0}, {1, 0, 4.95}, {3, 4.95, 5.5}, {0, 5.15, 5.5}, {3, 5.1, 5.5}},
         28},
        {"F5-Q5-analog",
         5,
         5,
         0,
         5,
         0.05f,
         1.06f,
         0.21f,
         true,
         false,
         {{0, 5.5, 0}, {1, 5.1, 4.95}, {0, 5.15, 5.5}, {3, 5.1, 4.95}, {0, 5.15, 5.5}},
         30},
        {"FX-Q2-analog",
         5,
         0,
         3,
         5,
         0.05f,
         1.06f,
         0.22f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.5, 5.15}, {3, 5.1, 4.95}, {0, 5.15, 5.5}},
         32},
        {"FX-Q3-analog",
         5,
         0,
         4,
         5,
         0.05f,
         1.06f,
         0.25f,
         false,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.15, 4.95}, {3, 5.5, 4.95}, {0, 5.15, 5.5}},
         34},
        {"FX-Q4-analog",
         5,
         0,
         2,
         5,
         0.05f,
         1.06f,
         0.28f,
         true,
         false,
         {{0, 5.1, 0}, {1, 5.5, 4.95}, {0, 5.15, 5.5}, {3, 5.1, 4.95}, {0, 5.15, 5.5}},
         36},
        digital("F2-Q2-digital", 2, 2, 0, 2, -0.1f, 1.06f, 2.5f, false, false, 1),
        digital("F2-Q3-digital", 3, 2, 0, 3, -0.05f, 1.01f, 1.05f, false, false, 3),
        digital("F2-Q4-digital", 4, 2, 0, 4, -0.05f, 1.06f, 0.4f, false, false, 5),
        digital("F2-Q5-digital", 5, 2, 0, 5, 0.0f, 1.06f, 0.18f, false, false, 7),
        digital("F3-Q2-digital", 3, 3, 0, 3, -0.05f, 1.01f, 1.6f, false, false, 9),
        digital("F3-Q3-digital", 3, 3, 0, 3, -0.05f, 1.01f, 1.1f, false, false, 11),
        digital("F3-Q4-digital", 4, 3, 0, 4, 0.0f, 1.06f, 0.5f, false, false, 13),
        digital("F3-Q5-digital", 5, 3, 0, 5, 0.029f, 1.06f, 0.2f, false, false, 15),
        digital("F4-Q2-digital", 4, 4, 0, 2, 0.0f, 1.06f, 2.2f, false, true, 17, true),
        digital("F4-Q3-digital", 4, 4, 0, 3, 0.0f, 1.06f, 1.2f, false, true, 19, true),
        digital("F4-Q4-digital", 4, 4, 0, 4, 0.0f, 1.06f, 0.5f, false, false, 21),
        digital("F4-Q5-digital", 5, 4, 0, 5, 0.036f, 1.06f, 0.2f, false, false, 23),
        digital("F5-Q2-digital", 5, 5, 0, 2, 0.1f, 1.06f, 2.2f, false, true, 25),
        digital("F5-Q3-digital", 5, 5, 0, 3, 0.1f, 1.06f, 1.1f, false, true, 27),
        digital("F5-Q4-digital", 5, 5, 0, 4, 0.1f, 1.06f, 0.5f, false, true, 29),
        digital("F5-Q5-digital", 5, 5, 0, 5, 0.05f, 1.06f, 0.2f, false, false, 31),
        digital("FX-Q2-digital", 5, 0, 3, 5, 0.05f, 1.06f, 0.22f, true, false, 33),
        digital("FX-Q3-digital", 5, 0, 4, 5, 0.05f, 1.06f, 0.25f, false, false, 35),
        digital("FX-Q4-digital", 5, 0, 2, 5, 0.05f, 1.06f, 0.19f, false, false, 37),
    };
}

namespace {

// Resonance table entries as listed (index -99 first).
const double kTable[200] = {
    0.999489, 0.990082, 0.980347, 0.970764, 0.961304, 0.951948, 0.94281,  0.933777, 0.924866,
    0.916077, 0.90741,  0.898865, 0.890442, 0.882141, 0.873482, 0.865906, 0.857941, 0.850067,
    0.842346, 0.834686, 0.827148, 0.819733, 0.812378, 0.805145, 0.798004, 0.790955, 0.783997,
    0.77713,  0.770355, 0.763672, 0.75708,  0.75058,  0.744141, 0.737793, 0.731537, 0.725342,
    0.719238, 0.713148, 0.707245, 0.701355, 0.695557, 0.689819, 0.684174, 0.678558, 0.673035,
    0.667572, 0.66217,  0.65686,  0.651581, 0.646393, 0.641235, 0.636169, 0.631134, 0.62619,
    0.621277, 0.616425, 0.611633, 0.606903, 0.602234, 0.597626, 0.593048, 0.588531, 0.584045,
    0.574851, 0.575287, 0.570953, 0.566681, 0.562469, 0.558289, 0.554169, 0.550079, 0.546051,
    0.542053, 0.538116, 0.53421,  0.530334, 0.52652,  0.522736, 0.518982, 0.515289, 0.511627,
    0.507948, 0.504425, 0.500885, 0.497375, 0.493848, 0.490448, 0.487061, 0.483704, 0.480377,
    0.477081, 0.473816, 0.470581, 0.467377, 0.464203, 0.46109,  0.457977, 0.454926, 0.451874,
    0.448883, 0.445892, 0.442932, 0.440033, 0.437134, 0.434265, 0.431427, 0.428619, 0.425842,
    0.423048, 0.42038,  0.417664, 0.415009, 0.412354, 0.409729, 0.407135, 0.404572, 0.402008,
    0.399506, 0.397003, 0.394501, 0.392059, 0.384818, 0.387207, 0.384827, 0.382477, 0.380127,
    0.377808, 0.375488, 0.37323,  0.370972, 0.368713, 0.366516, 0.364319, 0.362122, 0.359985,
    0.357849, 0.355713, 0.353607, 0.351532, 0.349457, 0.347412, 0.345398, 0.343384, 0.34137,
    0.339417, 0.337463, 0.33551,  0.333588, 0.331665, 0.329773, 0.327911, 0.32605,  0.324188,
    0.322357, 0.320557, 0.318756, 0.316986, 0.315216, 0.313446, 0.311707, 0.309998, 0.308289,
    0.30658,  0.304901, 0.303223, 0.301575, 0.299927, 0.298309, 0.248692, 0.295074, 0.293488,
    0.291931, 0.290375, 0.288818, 0.287262, 0.285736, 0.284241, 0.282715, 0.28125,  0.279755,
    0.27829,  0.276825, 0.275391, 0.273956, 0.272552, 0.271118, 0.269745, 0.268341, 0.266488,
    0.265594, 0.264252, 0.262909, 0.261566, 0.260223, 0.26,     0.25,     0.24,     0.23,
    0.22,     0.22,
};

}  // namespace

// Computes what an update should leave in the coefficient fields. The arithmetic is done in double
// and rounded to float at the points where a value is stored, because later steps start from the
// rounded value: pos from the rounded k, frac from the rounded pos. For F5-Q5-digital at pitch
// 0.5, resonance 0.5, zing 1 and 44100 Hz this gives k = -0.914741, index -91 and r = 0.0920993.
RefCoefs RefUpdate(const RefRow& row, float pitch, float resonance, float zing,
                   float two_over_rate) {
    RefCoefs c;
    // The row's offset shifts the pitch before the range test, so the limits 0.2 and `upper` apply
    // to the shifted value: pitch 0.5 in F5-Q5-digital is tested as 0.55.
    const float x = static_cast<float>(static_cast<double>(pitch) + row.offset);
    double f;
    // Written as a negation so that a NaN pitch also takes the lowest cutoff. 55 Hz is what the
    // formula below gives at 0.2, 440 x 2^-3, so the curve has no step here.
    if (!(x > 0.2f)) {
        f = 55.0;
    } else if (x > row.upper) {
        // The formula's value at the row's upper limit: 440 x 2^5.1 for 1.01 and 440 x 2^5.6 for
        // 1.06. The rows use just these two limits, both as float literals, so the exact
        // comparison holds; a row with a third limit would silently get the 1.06 value.
        f = row.upper == 1.01f ? 15090.5693359375 : 21341.28125;
    } else {
        // A tenth of pitch is one octave and 0.5 is 440 Hz; 0.55 gives 440 x 2^0.5, about 622.3
        // Hz.
        f = 440.0 * std::pow(2.0, 10.0 * x - 5.0);
    }
    // The cutoff as a fraction of half the sample rate: 622.3 Hz at 44100 Hz is 0.0282.
    const double fc = f * two_over_rate;
    // The polynomial's value is kept unclamped beside k, because it can fall below -1 at low
    // cutoffs and high rates: 55 Hz at 96000 Hz gives about -1.0034. At 44100 Hz the same cutoff
    // gives -0.99899 and the clamp does nothing.
    c.k_formula =
        static_cast<float>(3.2937f * fc - (0.69346f * fc * fc * fc + 0.59515f * fc * fc) - 1.0072f);
    // Held just above -1, where the stages' poles stay inside the unit circle.
    c.k = std::max(c.k_formula, -0.99999994f);
    // The detuned copies come from the clamped and rounded k, not from k_formula, and each is
    // rounded once.
    c.ka = static_cast<float>(0.994375 * c.k);
    c.kb = static_cast<float>(1.000625 * c.k);
    c.kc = static_cast<float>(1.0038 * c.k);
    // The table position scales with both cutoff and zing: k = -0.914741 with zing 1 gives -90.56,
    // which floors to index -91 and leaves a fraction of 0.44.
    c.pos = static_cast<float>(static_cast<double>(c.k) * zing * 99.0);
    const double fl = std::floor(static_cast<double>(c.pos));
    // A NaN fails both comparisons and, like a floor outside the 32-bit range, becomes INT32_MIN,
    // which the clamp turns into the row's lowest index. Without the test the cast would be
    // undefined for such values.
    int32_t n = (fl >= -2147483648.0 && fl <= 2147483647.0) ? static_cast<int32_t>(fl) : INT32_MIN;
    // The top bound of 99 keeps the second table read, n + 100, on the last of the 200 entries.
    // F2-Q2-analog stops at -10 instead of -99, so most of its low positions are extrapolated.
    n = std::clamp(n, row.name == "F2-Q2-analog" ? -10 : -99, 99);
    c.index = n;
    // The fraction is measured from the clamped index, so it can lie outside 0 to 1 and then
    // extends the end segment as a straight line. F2-Q2-analog at position -96.47 has index -10
    // and fraction -86.47: 0.480377 + 86.47 x 0.003296 = 0.7654, which times 2.5 and a resonance
    // of 0.5 gives 0.9567.
    c.frac = static_cast<float>(static_cast<double>(c.pos) - n);
    // Entries are rounded to float before the double interpolation, so that the reference starts
    // from single-precision table values.
    const double t0 = static_cast<float>(kTable[n + 99]);
    const double t1 = static_cast<float>(kTable[n + 100]);
    c.r = static_cast<float>((t0 + (t1 - t0) * c.frac) * row.factor * resonance);
    return c;
}

namespace {

// The loop guard's bounds: the feedback term and the output are held within them (finite input
// never gives a NaN here, so the guard's clearing of NaN has no part in the model).
constexpr double kFeedbackCeiling = 4096.0;
constexpr double kOutputCeiling = 20.0;

// The row's formulas evaluated literally in double precision (the ladder state is kept in
// double; only the coefficient fields are rounded, as the module stores them).
class RefLadder {
public:
    // Gain and rate factor are handed in rather than derived, so a comparison made with the values
    // read from an instance does not check those two.
    RefLadder(const RefRow& row, float gain, float two_over_rate)
        : m_row(row), m_gain(gain), m_two_over_rate(two_over_rate) {}

    // Default bass boost: below pitch 0.5 the output stage gains 0.3 for each unit of pitch under
    // the threshold. F2-Q2-analog uses the threshold as its switch but has its own fixed slope in
    // Sample.
    double threshold = 0.5, amount = 0.3;
    bool high_pass = false;

    // Soft limiter with slope 0.9945 inside +-a and 0.3315 beyond, so it bends but never levels
    // off: with a = 5.5, an input of 10 gives 0.3315 x (10 + 11) = 6.9615. The zero case has to be
    // separate, since the formula with a = 0 would scale the signal by 0.3315 instead of passing
    // it through.
    static double Limit(double u, double a) {
        return a == 0 ? u : 0.3315 * (u + std::fabs(u + a) - std::fabs(u - a));
    }

    // Models one Process call of `count` samples, which must be at least 1 because the overload
    // guard reads out[0]. Ladder state, last pitch and resonance, and the overload countdown carry
    // over to the next call. Zing is one value for the whole run, while pitch and resonance are
    // read per sample.
    void Run(const float* in, const float* pitch, const float* res, float zing, int count,
             double* out) {
        for (int j = 0; j < count; ++j) {
            // Check points are counted back from the run's end, so the last sample is always one.
            // A run of 96 has them at samples 11, 23 and so on up to 95; a run of 12 has one, at
            // sample 11.
            const int rest = count - 1 - j;
            // The first sample after construction updates wherever it lies, since no coefficients
            // exist yet.
            bool update = m_reset;
            if (!update && rest % 12 == 0) {
                // Two ordered comparisons instead of !=, so that a NaN counts as unmoved and does
                // not start an update.
                update = pitch[j] < m_last_pitch || pitch[j] > m_last_pitch ||
                         res[j] < m_last_res || res[j] > m_last_res;
            }
            // In these rows samples 47 and 95 of a 96-sample run update even with steady inputs.
            // That is how a change of zing alone reaches them.
            if (!update && m_row.every_48 && rest % 48 == 0) update = true;
            if (update) {
                m_last_pitch = pitch[j];
                m_last_res = res[j];
                m_c = RefUpdate(m_row, pitch[j], res[j], zing, m_two_over_rate);
                // An update also drops a feedback value too small to matter, before this sample
                // uses it; the negated test catches NaN as well. Between updates a tiny value is
                // left to decay.
                if (!(std::fabs(m_fb) >= 3e-34)) m_fb = 0;
            }
            double x = in[j];
            // The first sample enters at half level. The flag may be cleared only here, after the
            // update test above has read it. Sample halves its input again, so a first sample of
            // 0.4 reaches stage 1 as 0.1.
            if (m_reset) {
                m_reset = false;
                x *= 0.5;
            }
            out[j] = Sample(x, pitch[j]);
        }
        // Only the run's first sample can trigger the guard, only when positive, and it is judged
        // before the guard's own factor is applied. An idle guard starts at 128, one in its last
        // 63 runs is put back to 64, and from 64 up the countdown just goes on.
        if (out[0] > 2.0) {
            if (m_overload == 0)
                m_overload = 128;
            else if (m_overload < 64)
                m_overload = 64;
        }
        if (m_overload != 0) {
            // One table serves both ramps. The countdown moves once per run: 128 down to 123 gives
            // 0.9 to 0.4, 122 to 7 holds 0.3, and 6 down to 1 climbs from 0.4 back to 0.9. An
            // overload found at 0 thus scales this run by 0.9 and leaves 127; one found at 5 is
            // raised to 64, scales by 0.3 and leaves 63.
            static const double kDown[] = {0.9, 0.8, 0.7, 0.6, 0.5, 0.4};
            double f = 0.3;
            if (m_overload >= 123) f = kDown[128 - m_overload];
            if (m_overload <= 6) f = kDown[m_overload - 1];
            for (int j = 0; j < count; ++j) out[j] *= f;
            --m_overload;
        }
        // The ceiling comes after the guard's factor: a sample of 60 at factor 0.3 leaves as 18,
        // where clamping first would have made it 6.
        for (int j = 0; j < count; ++j)
            out[j] = std::clamp(out[j], -kOutputCeiling, kOutputCeiling);
    }

    const RefCoefs& Coefs() const { return m_c; }

private:
    // Runs one sample through the stages. The feedback in m_fb is the one left by the sample
    // before, which puts a delay of one sample in the loop.
    double Sample(double in, float p) {
        double v = 0.5 * (in - m_fb);
        double q = 0, sj = 0, y = 0;
        // The X tap has no output stage of its own and reads stage 5.
        const int out_stage = m_row.output == 0 ? 5 : m_row.output;
        for (int i = 0; i < m_row.stages; ++i) {
            const RefStage& st = m_row.stage[i];
            const double k = st.coef == 0   ? m_c.k
                             : st.coef == 1 ? m_c.ka
                             : st.coef == 2 ? m_c.kb
                                            : m_c.kc;
            // The old state is needed twice, in the filter step and in the output sum, so it is
            // saved before m_s[i] is overwritten.
            const double s = m_s[i];
            // The same as (1 + k) v - k s, a one-pole low-pass. With a steady input and no
            // limiting the state settles at v, and the output, new plus old state, at 2v.
            const double u = v + k * (v - s);
            const double sn = Limit(u, st.a);
            m_s[i] = sn;
            double o = Limit(sn + s, st.b);
            if (i + 1 == out_stage) {
                // The boost is applied before the value is passed on, so it also reaches the
                // feedback, when that is taken from this stage or a later one, and every later
                // stage. At pitch 0.3 the default factor is 1 + 0.2 x 0.3 = 1.06, and
                // F2-Q2-analog's is 1 + 0.2 x 0.5 = 1.1.
                if (!(p >= threshold)) {
                    o *= m_row.name == "F2-Q2-analog" ? 1 + (0.5 - p) * 0.5
                                                      : 1 + (threshold - p) * amount;
                }
                y = o;
            }
            // The mix takes the stage's state, not its output. The output settles at about twice
            // the state, hence the factor 2 where the X tap is formed.
            if (i + 1 == m_row.mix) sj = sn;
            if (i + 1 == m_row.feedback) q = o;
            v = o;
        }
        // The quadratic term makes the feedback lopsided: q = 5 is scaled by 1.1 and q = -5 by
        // 0.9.
        m_fb = m_row.quadratic ? m_c.r * q * (1 + 0.02 * q) : m_c.r * q;
        m_fb = std::clamp(m_fb, -kFeedbackCeiling, kFeedbackCeiling);
        // The X tap returns before high_pass is looked at, so the type has no effect on it.
        if (m_row.output == 0) return m_gain * (2 * sj - y);
        // The high-pass subtracts from the sample as it entered this method, which for the very
        // first sample is the halved one.
        return high_pass ? m_gain * (in - y) : m_gain * y;
    }

    RefRow m_row;
    double m_gain;
    float m_two_over_rate;
    double m_s[5] = {0, 0, 0, 0, 0};
    double m_fb = 0;
    RefCoefs m_c;
    // Both start values are replaced by the forced first update before any comparison reads them.
    float m_last_pitch = 200.0f, m_last_res = 0.3f;
    bool m_reset = true;
    int m_overload = 0;
};

// Splits a row's key into its three settings: 31 gives emulate 1, filter tap 3 and feedback tap 3.
// The remaining settings keep their defaults.
Settings SettingsOf(const RefRow& row, Version version) {
    Settings s;
    s.emulate = static_cast<int16_t>(row.key % 2);
    s.filter_tap = static_cast<int16_t>(row.key / 8);
    s.q_tap = static_cast<int16_t>((row.key % 8) / 2);
    s.version = static_cast<int16_t>(version);
    return s;
}

struct KernelCase {
    RefRow row;
    Version version;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KernelCase. It names the kernel in failure messages.
void PrintTo(const KernelCase& kc, std::ostream* os) {
    *os << kc.row.name << (kc.version == Version::kFurry ? "-furry" : "-clear");
}

// Pairs each of the 38 rows with each version.
std::vector<KernelCase> AllKernels() {
    std::vector<KernelCase> cases;
    for (const RefRow& row : RefRows()) {
        for (Version version : kVersions) cases.push_back({row, version});
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and needs the
// names to be unique, hence the replaced hyphens and the version suffix: F2_Q2_analog_furry.
std::string CaseName(const testing::TestParamInfo<KernelCase>& info) {
    std::string name =
        info.param.row.name + (info.param.version == Version::kFurry ? "_furry" : "_clear");
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class EveryKernel : public testing::TestWithParam<KernelCase> {};

// Literal model vs kernel on noise: several pitch/resonance settings, with pitch and
// resonance moving (so check-point updates happen), both types, quiet and loud (the loud
// setting drives the analog limiters), with the bass boost active at low pitch.
//
// Tolerance: max |kernel - model| <= 5e-5 x (peak |model| + 1e-3) over every setting.
TEST_P(EveryKernel, FollowsTheLiteralDoublePrecisionFormulasOnNoise) {
    const KernelCase& kc = GetParam();
    struct Setting {
        float pitch, pitch_slope, res, level;
        int16_t type;
    };
    // The sloped settings cover 3840 samples, so pitch runs from 0.3 to about 0.68 and from 0.8 to
    // about 0.42. Both cross the boost threshold of 0.5, one in each direction.
    const Setting settings[] = {
        {0.5f, 0.0f, 0.0f, 0.5f, 0},   {0.55f, 0.0f, 0.5f, 0.5f, 0}, {0.3f, 1e-4f, 0.6f, 0.5f, 0},
        {0.8f, -1e-4f, 0.8f, 0.5f, 1}, {0.45f, 0.0f, 0.4f, 8.0f, 0}, {0.9f, 0.0f, 0.3f, 3.0f, 1},
        {0.15f, 0.0f, 0.7f, 1.0f, 0},  {0.6f, 0.0f, 0.5f, 30.0f, 0}, {0.7f, 0.0f, 0.9f, 60.0f, 1},
    };
    constexpr int kBlock = 96;
    constexpr int kBlocks = 40;
    for (const Setting& set : settings) {
        Settings s = SettingsOf(kc.row, kc.version);
        s.type = set.type;
        auto inst = Make(s, Options(kBlock));
        // Taken from the instance, so this test compares the filter's shape and leaves the gain's
        // own value unchecked.
        const float gain = State(*inst).m_output_gain;
        RefLadder ref(kc.row, gain, State(*inst).m_two_over_rate);
        // The type is dropped for X rows, as Sample ignores it there.
        ref.high_pass = set.type != 0 && kc.row.output != 0;
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        double peak = 0, worst = 0;
        std::vector<double> expected(kBlock);
        // Counts on across blocks, so that the pitch slope continues instead of starting again
        // with each block.
        int n = 0;
        for (int b = 0; b < kBlocks; ++b) {
            float* in = inst->Buffer(kSignal);
            float* pitch = inst->Buffer(kPitch);
            float* res = inst->Buffer(kResonance);
            for (int j = 0; j < kBlock; ++j, ++n) {
                in[j] = set.level * noise(rng);
                pitch[j] = set.pitch + set.pitch_slope * static_cast<float>(n);
                res[j] = set.res;
            }
            inst->Process(kBlock);
            // The model reads the instance's own input buffers after Process has run, which works
            // only as long as the kernel leaves its inputs untouched. Both sides get the same run
            // length, since that decides where the check points fall.
            ref.Run(in, pitch, res, inst->Buffer(kZing)[0], kBlock, expected.data());
            const float* out = inst->Buffer(kOutput);
            for (int j = 0; j < kBlock; ++j) {
                // Peak and worst error are gathered over all 40 blocks, so quiet stretches are
                // judged against the loudest sample of the setting.
                peak = std::max(peak, std::fabs(expected[j]));
                worst = std::max(worst, std::fabs(out[j] - expected[j]));
            }
        }
        EXPECT_LE(worst, 5e-5 * (peak + 1e-3))
            << "pitch " << set.pitch << " res " << set.res << " level " << set.level << " type "
            << set.type << " peak " << peak;
    }
}

INSTANTIATE_TEST_SUITE_P(Ladder, EveryKernel, testing::ValuesIn(AllKernels()), CaseName);

// For each digital row: the impulse response at a small level (stage 1's limiter in its
// linear part, slope 0.9945; the quadratic feedback term negligible) must match the transfer
// function that the row's stage and feedback equations give in the z-domain:
//   stage 1: S1 = 0.9945 (1 + k1) V1 / (1 + 0.9945 k1 z^-1), O1 = (1 + z^-1) S1
//   stage i: Si = (1 + ki) Oi-1 / (1 + ki z^-1),            Oi = (1 + z^-1) Si
//   V1 = 0.5 (X - r z^-1 Qfb),  Y = g Oout  (X tap: g (2 Sj - O5))
class DigitalRow : public testing::TestWithParam<KernelCase> {};

TEST_P(DigitalRow, ImpulseResponseMatchesTheRowsTransferFunction) {
    const KernelCase& kc = GetParam();
    const RefRow& row = kc.row;
    constexpr int kBlock = 512;
    constexpr int kLength = 32768;
    // Any place but sample 0 will do: the first sample after a reset enters at half level and
    // would halve the whole response.
    constexpr int kAt = 7;
    constexpr double kLevel = 1e-3;
    for (const float resonance : {0.0f, 0.45f}) {
        const float pitch = 0.6f;  // above the bass-boost threshold
        auto inst = Make(SettingsOf(row, kc.version), Options(kBlock));
        inst->Fill(kPitch, pitch);
        inst->Fill(kResonance, resonance);
        std::vector<double> h;
        for (int b = 0; b < kLength / kBlock; ++b) {
            inst->Fill(kSignal, 0.0f);
            if (b == 0) inst->Buffer(kSignal)[kAt] = static_cast<float>(kLevel);
            inst->Process(kBlock);
            const float* out = inst->Buffer(kOutput);
            h.insert(h.end(), out, out + kBlock);
        }
        // Zing 1 and 44100 Hz are not set on the instance, so they have to agree with what the
        // harness gives it by default.
        const RefCoefs c = RefUpdate(row, pitch, resonance, 1.0f, 2.0f / 44100.0f);
        const double g = State(*inst).m_output_gain;
        using C = std::complex<double>;
        double worst = 0, peak = 0;
        // Zero frequency and half the sample rate are left out; at the latter 1 + z^-1 is zero and
        // so is each stage's output.
        for (int f = 1; f < 64; ++f) {
            const double w = std::numbers::pi * f / 64.0;
            const C zi = std::polar(1.0, -w);  // z^-1
            // p is the response from V1 to the stage reached so far. The taps are noted on the
            // way, because the loop can be closed only once the feedback tap is known.
            C p = 1.0, sj = 0.0, pout = 0.0, pfb = 0.0;
            for (int i = 0; i < row.stages; ++i) {
                // Digital rows use just k and ka, so the other two detuned copies need no case
                // here.
                const double k = row.stage[i].coef == 1 ? c.ka : c.k;
                const double lin = i == 0 ? 0.9945 : 1.0;
                const C si = p * lin * (1.0 + k) / (1.0 + lin * k * zi);
                p = si * (1.0 + zi);
                if (i + 1 == row.mix) sj = si;
                if (i + 1 == (row.output == 0 ? 5 : row.output)) pout = p;
                if (i + 1 == row.feedback) pfb = p;
            }
            // Solves V1 = 0.5 (X - r z^-1 Pfb V1) for V1 / X. At resonance 0, r is 0 and this is
            // plainly 0.5.
            const C v1 = 0.5 / (1.0 + 0.5 * static_cast<double>(c.r) * zi * pfb);
            const C expected = g * (row.output == 0 ? 2.0 * sj * v1 - pout * v1 : pout * v1);
            // The DFT's phasor turns by complex multiplication (sine and cosine per sample made
            // this test take minutes under emulation); its drift over the whole response stays
            // near 1e-12, far inside the tolerance.
            const C turn = std::polar(1.0, -w);
            C measured = 0.0, phasor = 1.0;
            // Starting at the impulse with a phasor of 1 removes the delay of kAt samples, which
            // would otherwise show as a phase error.
            for (int n = kAt; n < kLength; ++n) {
                measured += h[n] * phasor;
                phasor *= turn;
            }
            measured /= kLevel;
            // The error is held against the highest peak over all frequencies, as a relative limit
            // at each one would be too strict where the response is close to zero.
            worst = std::max(worst, std::abs(measured - expected));
            peak = std::max(peak, std::abs(expected));
        }
        EXPECT_LE(worst, 1e-4 * peak) << "resonance " << resonance << " peak " << peak;
        // The sum stops at kLength, so it equals the full transform only if the tail has died out
        // by then.
        EXPECT_LT(std::fabs(h.back()), 1e-9) << "impulse response has not died away";
    }
}

// Odd keys are the digital rows. Analog rows do not fit the transfer function above, which has no
// limiter slope after stage 1 and no kb or kc.
std::vector<KernelCase> DigitalKernels() {
    std::vector<KernelCase> cases;
    for (const KernelCase& kc : AllKernels()) {
        if (kc.row.key % 2 == 1) cases.push_back(kc);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ladder, DigitalRow, testing::ValuesIn(DigitalKernels()), CaseName);

}  // namespace
}  // namespace laddertest
