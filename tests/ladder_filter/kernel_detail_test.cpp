// Kernel details: coefficient examples, limiter, check points, overload guard, bass boost,
// the X tap, recovery from non-finite input, and the validator's habits (splits, unwritten
// samples, untouched inputs, clean output, the caller's floating-point mode).
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "LadderHarness.h"

namespace laddertest {
namespace {

Settings Row(int key, int16_t type = 0) {
    Settings s;
    s.emulate = static_cast<int16_t>(key % 2);
    s.filter_tap = static_cast<int16_t>(key / 8);
    s.q_tap = static_cast<int16_t>((key % 8) / 2);
    s.type = type;
    return s;
}
constexpr int kF2Q2Analog = 0;
constexpr int kF2Q2Digital = 1;
constexpr int kF5Q5Digital = 31;

void FillNoise(vxhost::Instance& inst, unsigned seed, float level = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-level, level);
    float* in = inst.Buffer(kSignal);
    for (int i = 0; i < inst.Options().block_size; ++i) in[i] = noise(rng);
}

TEST(LadderCoefficients, WorkedExamples) {
    struct Case {
        int key;
        float pitch, resonance, zing;
        float k, res_gain;
        int32_t index;
        float pos;  // NaN: not checked
    };
    const float any = NAN;
    const Case cases[] = {
        {kF5Q5Digital, 0.5f, 0.5f, 1.0f, -0.914741f, 0.0920993f, -91, any},
        {kF5Q5Digital, 0.5f, 1.0f, 1.0f, -0.914741f, 0.184199f, -91, any},
        {kF2Q2Analog, 0.5f, 0.5f, 1.0f, -0.974398f, 0.956707f, -10, -96.47f},
        {kF2Q2Digital, 0.5f, 0.5f, 1.0f, -0.974398f, 1.21903f, -97, -96.47f},
        {kF5Q5Digital, 0.1f, 0.5f, 1.0f, -0.998988f, any, -99, any},
        {kF5Q5Digital, 1.2f, 0.5f, 1.0f, 0.994409f, any, 98, any},
        // Beyond the table's upper end: the last segment (0.22, 0.22) extended.
        {kF5Q5Digital, 1.2f, 0.5f, 5.0f, 0.994409f, 0.22f * 0.2f * 0.5f, 99, any},
        // Far beyond the upper end but inside the 32-bit range: still the last segment.
        {kF5Q5Digital, 1.2f, 0.5f, 1e6f, 0.994409f, any, 99, any},
        // A NaN position, or one beyond the 32-bit range, counts as the lowest index.
        {kF5Q5Digital, 0.5f, 0.5f, NAN, -0.914741f, any, -99, any},
        {kF5Q5Digital, 1.2f, 0.5f, 1e9f, 0.994409f, any, -99, any},
        {kF2Q2Analog, 1.2f, 0.5f, 1e9f, 0.745901f, any, -10, any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "key " << c.key << " pitch " << c.pitch << " zing " << c.zing);
        auto inst = Make(Row(c.key), Options(64, 44100.0f));
        inst->Fill(kPitch, c.pitch);
        inst->Fill(kResonance, c.resonance);
        inst->Fill(kZing, c.zing);
        inst->Process(1);
        const LadderFilter& f = State(*inst);
        EXPECT_EQ(f.m_two_over_rate, static_cast<float>(2.0 / 44100.0));
        EXPECT_NEAR(f.m_cutoff_coef, c.k, 2e-6);
        if (!std::isnan(c.res_gain)) {
            EXPECT_NEAR(f.m_res_gain, c.res_gain, 2e-6);
        }
        EXPECT_EQ(f.m_res_index, c.index);
        if (!std::isnan(c.pos)) {
            EXPECT_NEAR(f.m_res_pos, c.pos, 0.01);
        }
        if (!std::isnan(c.zing)) {
            EXPECT_FLOAT_EQ(f.m_res_frac, f.m_res_pos - static_cast<float>(f.m_res_index));
            EXPECT_FALSE(f.m_reset);
        }
        EXPECT_EQ(f.m_last_pitch, c.pitch);
        if (std::isnan(c.zing)) {
            // No number for a gain: none, and marked for the next check point to update.
            EXPECT_EQ(f.m_res_gain, 0.0f);
            EXPECT_TRUE(std::isnan(f.m_last_resonance));
        } else {
            EXPECT_EQ(f.m_last_resonance, c.resonance);
        }
    }
}

TEST(LadderCoefficients, DetunedCopiesFollowTheCutoff) {
    // F5-Q2-analog uses k, ka and kc; F2-Q3-analog k, ka and kb.
    for (int key : {24, 2}) {
        auto inst = Make(Row(key), Options(64, 44100.0f));
        inst->Process(1);
        const LadderFilter& f = State(*inst);
        const double k = f.m_cutoff_coef;
        EXPECT_EQ(f.m_coef_a, static_cast<float>(0.994375 * k));
        if (key == 2) {
            EXPECT_EQ(f.m_coef_b, static_cast<float>(1.000625 * k));
        } else {
            EXPECT_EQ(f.m_coef_c, static_cast<float>(1.0038 * k));
        }
    }
}

// Stage 1's state limiter seen in its state after the first sample: from a cleared ladder,
// u = (1 + k) 0.5 (in / 2).
TEST(LadderCoefficients, SoftLimiterShape) {
    auto probe = Make(Row(kF2Q2Analog), Options(64, 44100.0f));
    probe->Process(1);
    const double k = State(*probe).m_cutoff_coef;
    for (double target : {1.0, 10.0, -10.0, 5.0, -5.2, 30.0}) {
        SCOPED_TRACE(target);
        auto inst = Make(Row(kF2Q2Analog), Options(64, 44100.0f));
        inst->Buffer(kSignal)[0] = static_cast<float>(target / ((1 + k) * 0.25));
        inst->Process(1);
        const double u = (1 + k) * 0.5 * (inst->Buffer(kSignal)[0] * 0.5);
        const double a = 5.1f;
        const double expected = 0.3315 * (u + std::fabs(u + a) - std::fabs(u - a));
        EXPECT_NEAR(State(*inst).m_stage[0], expected, 2e-6 * std::fabs(expected));
    }
    // The documented values of L_5.1.
    auto L = [](double u) { return 0.3315 * (u + std::fabs(u + 5.1) - std::fabs(u - 5.1)); };
    EXPECT_NEAR(L(1.0), 0.9945, 1e-12);
    EXPECT_NEAR(L(10.0), 6.6963, 1e-12);
    EXPECT_NEAR(L(-10.0), -6.6963, 1e-12);
}

// Coefficient updates are seen through m_res_pos, which only an update writes.
TEST(LadderCheckPoints, UpdatesOnlyAtCheckPointsWherePitchOrResonanceMoved) {
    constexpr float kSentinel = 1234.0f;
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> pitch;  // from sample, value
        bool updated;
        float last_pitch;
    };
    const float base = 0.5f;
    const Case cases[] = {
        {"steady pitch: no update", {{0, base}}, false, base},
        {"moved before the first check point only", {{0, 0.7f}, {5, base}}, false, base},
        {"moved from the first check point on", {{0, base}, {5, 0.7f}}, true, 0.7f},
        {"last check point", {{0, base}, {29, 0.8f}}, true, 0.8f},
        {"between check points", {{0, base}, {6, 0.8f}, {17, base}}, false, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = Make(Row(kF5Q5Digital), Options(30));
        inst->Fill(kPitch, base);
        inst->Process(30);
        State(*inst).m_res_pos = kSentinel;
        float* pitch = inst->Buffer(kPitch);
        for (auto [from, value] : c.pitch) std::fill(pitch + from, pitch + 30, value);
        inst->Process(30);
        EXPECT_EQ(State(*inst).m_res_pos != kSentinel, c.updated);
        EXPECT_EQ(State(*inst).m_last_pitch, c.last_pitch);
    }
    // A NaN sample compares as unchanged.
    auto inst = Make(Row(kF5Q5Digital), Options(30));
    inst->Process(30);
    State(*inst).m_res_pos = kSentinel;
    inst->Fill(kResonance, NAN);
    inst->Process(30);
    EXPECT_EQ(State(*inst).m_res_pos, kSentinel);
}

TEST(LadderCheckPoints, RowsMarkedEvery48UpdateWithoutAnyChange) {
    constexpr float kSentinel = 1234.0f;
    for (const RefRow& row : RefRows()) {
        SCOPED_TRACE(row.name);
        auto inst = Make(Row(row.key), Options(100));
        inst->Process(100);
        State(*inst).m_res_pos = kSentinel;
        inst->Fill(kZing, 0.5f);  // a changed zing alone takes effect only at an update
        const float before = State(*inst).m_res_gain;
        inst->Process(100);
        EXPECT_EQ(State(*inst).m_res_pos != kSentinel, row.every_48);
        EXPECT_EQ(State(*inst).m_res_gain != before, row.every_48);
    }
}

// The overload guard, seen as the ratio to a twin whose countdown holds at 0.3.
TEST(LadderOverload, CountdownAndFactors) {
    struct Case {
        int32_t before;
        bool overload;  // first sample above 2.0
        float factor;
        int32_t after;
    };
    const Case cases[] = {
        {0, true, 0.9f, 127},   {127, true, 0.8f, 126}, {124, false, 0.5f, 123},
        {123, true, 0.4f, 122}, {100, true, 0.3f, 99},  {64, true, 0.3f, 63},
        {50, true, 0.3f, 63},   {5, true, 0.3f, 63},    {6, false, 0.4f, 5},
        {3, false, 0.7f, 2},    {1, false, 0.9f, 0},    {0, false, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "countdown " << c.before << " overload " << c.overload);
        auto run = [&](int32_t countdown) {
            auto inst = Make(Row(kF5Q5Digital, 1), Options(64));
            inst->Fill(kSignal, 0.0f);
            inst->Buffer(kSignal)[0] = c.overload ? 100.0f : 10.0f;  // high-pass: ~3.0 or ~0.3
            inst->Buffer(kSignal)[20] = 300.0f;                      // later excess is ignored
            State(*inst).m_overload_count = countdown;
            inst->Process(64);
            return inst;
        };
        auto a = run(c.before);
        auto held = run(80);  // factor 0.3, countdown left alone
        EXPECT_EQ(State(*a).m_overload_count, c.after);
        const float* out = a->Buffer(kOutput);
        const float* ref = held->Buffer(kOutput);
        EXPECT_EQ(ref[0] > 0.6f, c.overload);
        for (int i = 0; i < 64; ++i) {
            ASSERT_NEAR(out[i], ref[i] / 0.3f * c.factor, 1e-6f * std::fabs(ref[i] / 0.3f)) << i;
        }
    }
    // Negative excess does not count.
    auto inst = Make(Row(kF5Q5Digital, 1), Options(64));
    inst->Fill(kSignal, 0.0f);
    inst->Buffer(kSignal)[0] = -100.0f;
    inst->Process(64);
    EXPECT_LT(inst->Buffer(kOutput)[0], -2.0f);
    EXPECT_EQ(State(*inst).m_overload_count, 0);
}

// A run whose pitch dips below the threshold at one sample alone takes the boosted loop,
// wherever that sample lies: the run's start, middle or end, or the few samples past the
// last whole group of four that the scan for low pitch handles one by one.
TEST(LadderBassBoost, ALoneLowPitchSampleIsBoostedWhereverItLies) {
    constexpr int kCount = 23;
    for (int low : {0, 9, 19, 20, 22}) {
        SCOPED_TRACE(testing::Message() << "low pitch at sample " << low);
        auto run = [&](bool boosted) {
            auto inst = Make(Row(kF5Q5Digital), Options(64));
            if (!boosted) State(*inst).m_bass_threshold = -1e9f;
            inst->Fill(kPitch, 0.7f);
            inst->Buffer(kPitch)[low] = 0.3f;
            inst->Fill(kSignal, 0.4f);
            inst->Process(kCount);
            const float* out = inst->Buffer(kOutput);
            return std::vector<double>(out, out + kCount);
        };
        const std::vector<double> plain = run(false);
        const std::vector<double> boosted = run(true);
        for (int i = 0; i < low; ++i) EXPECT_EQ(boosted[i], plain[i]) << "sample " << i;
        ASSERT_NE(plain[low], 0.0);
        EXPECT_NEAR(boosted[low] / plain[low], 1.06, 1e-6);
    }
}

// First sample from a cleared ladder: only the output stage carries the boost, so the
// output's ratio to an unboosted twin is the factor.
TEST(LadderBassBoost, FactorsAtTheOutputStage) {
    struct Case {
        const char* what;
        int key;
        int16_t boost;
        float pitch;
        double factor;
    };
    const Case cases[] = {
        {"default, pitch 0.3", kF5Q5Digital, 2, 0.3f, 1.06},
        {"default, pitch 0.5", kF5Q5Digital, 2, 0.5f, 1.0},
        {"extra, pitch 0.2", kF5Q5Digital, 3, 0.2f, 1.16},
        {"low, pitch 0.1", kF5Q5Digital, 1, 0.1f, 1.06},
        {"none, pitch -0.2", kF5Q5Digital, 0, -0.2f, 1.0},
        {"F2-Q2-analog default, pitch 0.3", kF2Q2Analog, 2, 0.3f, 1.1},
        {"F2-Q2-analog default, pitch 0.5", kF2Q2Analog, 2, 0.5f, 1.0},
        {"F2-Q2-analog none, pitch -0.2", kF2Q2Analog, 0, -0.2f, 1.35},
        {"F3-Q5-analog default, pitch 0.4", 14, 2, 0.4f, 1.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool boosted) {
            Settings s = Row(c.key);
            s.bass_boost = c.boost;
            auto inst = Make(s, Options(64));
            if (!boosted) State(*inst).m_bass_threshold = -1e9f;
            inst->Fill(kPitch, c.pitch);
            inst->Buffer(kSignal)[0] = 0.4f;
            inst->Process(1);
            return static_cast<double>(inst->Buffer(kOutput)[0]);
        };
        const double plain = run(false);
        ASSERT_NE(plain, 0.0);
        EXPECT_NEAR(run(true) / plain, c.factor, 1e-6);
    }
}

TEST(LadderXTap, IgnoresTheType) {
    for (int key : {32, 33, 34, 35, 36, 37}) {
        SCOPED_TRACE(key);
        auto lp = Make(Row(key, 0), Options(256));
        auto hp = Make(Row(key, 1), Options(256));
        for (int b = 0; b < 4; ++b) {
            FillNoise(*lp, b);
            FillNoise(*hp, b);
            lp->Process(256);
            hp->Process(256);
            ASSERT_EQ(0,
                      std::memcmp(lp->Buffer(kOutput), hp->Buffer(kOutput), 256 * sizeof(float)));
        }
    }
}

// One bad sample on an input costs no output sample: the output before it is as without it,
// and every sample, its own included, is finite (a bad signal sample enters as silence, a bad
// pitch repeats the last good one). The pitch feeds the bass boost at every sample (a pitch of 0.3
// keeps it at work); resonance and zing count only where an update reads them.
TEST(LadderRecovery, NonFiniteInputGivesFiniteOutputAtOnce) {
    struct Case {
        const char* what;
        int32_t pin;
        int at;
        float value;
    };
    const Case cases[] = {
        {"NaN signal", kSignal, 10, NAN},
        {"infinite signal", kSignal, 0, INFINITY},
        {"negative infinite signal at the run's end", kSignal, 63, -INFINITY},
        {"NaN pitch", kPitch, 20, NAN},
        {"infinite pitch at a check point", kPitch, 39, INFINITY},
        {"NaN resonance at the last check point", kResonance, 63, NAN},
        {"infinite resonance at a check point", kResonance, 51, INFINITY},
        {"NaN zing", kZing, 0, NAN},
        {"infinite zing", kZing, 0, INFINITY},
    };
    for (int key : {kF5Q5Digital, kF2Q2Analog, 24, 32, 17}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " key " << key);
            auto run = [&](bool bad) {
                auto inst = Make(Row(key), Options(64));
                inst->Fill(kResonance, 0.9f);
                inst->Fill(kPitch, 0.3f);
                FillNoise(*inst, 1);
                inst->Process(64);
                // The pitch moves, so that every check point updates.
                for (int i = 0; i < 64; ++i) inst->Buffer(kPitch)[i] = 0.3f + 1e-4f * i;
                FillNoise(*inst, 2);
                if (bad) inst->Buffer(c.pin)[c.at] = c.value;
                inst->Process(64);
                return inst;
            };
            auto clean = run(false);
            auto inst = run(true);
            const float* out = inst->Buffer(kOutput);
            for (int i = 0; i < 64; ++i) {
                if (i < c.at) {
                    ASSERT_EQ(out[i], clean->Buffer(kOutput)[i]) << i;
                }
                ASSERT_TRUE(std::isfinite(out[i])) << i;
            }
            inst->Fill(kPitch, 0.3f);
            inst->Fill(kResonance, 0.9f);
            inst->Fill(kZing, 1.0f);
            for (int b = 0; b < 3; ++b) {
                FillNoise(*inst, 3 + b);
                inst->Process(64);
                for (int i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(out[i])) << b << " " << i;
            }
            for (float s : State(*inst).m_stage) EXPECT_TRUE(std::isfinite(s));
        }
    }
}

// The same in a run longer than the ladder cleans at a time: the output before the bad sample
// is the same to the bit as without it, in a row that updates every 48 samples and one that
// does not, with the pitch moving so that every check point updates.
TEST(LadderRecovery, ALongRunKeepsItsCheckPointsAroundABadSample) {
    constexpr int kRun = 1000;
    for (int key : {kF5Q5Digital, 24}) {
        for (int bad_at : {0, 700, 999}) {
            SCOPED_TRACE(testing::Message() << "key " << key << " bad sample at " << bad_at);
            auto run = [&](bool bad) {
                auto inst = Make(Row(key), Options(kRun));
                FillNoise(*inst, 1);
                inst->Process(kRun);
                for (int i = 0; i < kRun; ++i) inst->Buffer(kPitch)[i] = 0.3f + 3e-4f * i;
                FillNoise(*inst, 2);
                if (bad) inst->Buffer(kSignal)[bad_at] = NAN;
                inst->Process(kRun);
                return inst;
            };
            auto clean = run(false);
            auto inst = run(true);
            for (int i = 0; i < kRun; ++i) {
                if (i < bad_at) {
                    ASSERT_EQ(inst->Buffer(kOutput)[i], clean->Buffer(kOutput)[i]) << i;
                }
                ASSERT_TRUE(std::isfinite(inst->Buffer(kOutput)[i])) << i;
            }
            EXPECT_EQ(State(*inst).m_last_pitch, State(*clean).m_last_pitch);
            EXPECT_EQ(State(*inst).m_cutoff_coef, State(*clean).m_cutoff_coef);
        }
    }
}

// A bad value that an update reads (here the update after open) leaves the cutoff or the
// resonance gain wrong until the next check point at the latest, which updates again although
// the input did not move from the update before.
TEST(LadderRecovery, ABadValueThatAnUpdateReadsIsReplacedAtTheNextCheckPoint) {
    struct Case {
        const char* what;
        int32_t pin;
        float value;
    };
    const Case cases[] = {{"NaN pitch", kPitch, NAN},
                          {"NaN resonance", kResonance, NAN},
                          {"NaN zing", kZing, NAN},
                          {"infinite zing", kZing, INFINITY},
                          {"infinite resonance", kResonance, -INFINITY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool bad) {
            auto inst = Make(Row(kF5Q5Digital), Options(64));
            inst->Fill(kPitch, 0.6f);
            inst->Fill(kResonance, 0.8f);
            FillNoise(*inst, 1);
            if (bad) inst->Buffer(c.pin)[0] = c.value;
            inst->Process(64);
            if (bad) inst->Buffer(c.pin)[0] = c.pin == kZing ? 1.0f : c.pin == kPitch ? 0.6f : 0.8f;
            FillNoise(*inst, 2);
            inst->Process(12);  // its last sample is a check point
            return inst;
        };
        auto clean = run(false);
        auto inst = run(true);
        EXPECT_EQ(State(*inst).m_cutoff_coef, State(*clean).m_cutoff_coef);
        EXPECT_EQ(State(*inst).m_res_gain, State(*clean).m_res_gain);
        EXPECT_EQ(State(*inst).m_last_pitch, 0.6f);
        EXPECT_EQ(State(*inst).m_last_resonance, 0.8f);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(std::isfinite(inst->Buffer(kOutput)[i]));
    }
}

// Validator habits for every kernel: the same output whatever the run lengths, every sample
// written, inputs untouched, clean output, the caller's MXCSR restored.
TEST(LadderValidator, RunSplitsOutputAndInputs) {
    constexpr int kLength = 2400;
    constexpr int kBlock = 512;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
    std::vector<float> input(kLength);
    for (float& x : input) x = noise(rng);
    for (int i = 1800; i < kLength; ++i) input[i] = 0.0f;  // decay towards subnormal range
    std::vector<std::vector<int>> splits = {{1}, {21}, {64}, {300}, {}};
    std::uniform_int_distribution<int> random_length(1, kBlock);
    for (int n = 0; n < kLength; n += splits.back().emplace_back(random_length(rng))) {
    }
    const unsigned caller_mode = _mm_getcsr();
    for (int key = 0; key < 38; ++key) {
        for (int16_t version : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "key " << key << " version " << version);
            std::vector<float> first;
            for (const auto& split : splits) {
                Settings s = Row(key, key % 3 == 0 ? 1 : 0);
                s.version = version;
                auto inst = Make(s, Options(kBlock));
                inst->Fill(kResonance, 0.7f);
                inst->Fill(kPitch, 0.35f);
                std::vector<float> out;
                for (size_t at = 0, i = 0; at < input.size(); ++i) {
                    const int n =
                        std::min<int>(split[i % split.size()], kLength - static_cast<int>(at));
                    std::copy_n(input.begin() + static_cast<long>(at), n, inst->Buffer(kSignal));
                    inst->Process(n);
                    ASSERT_EQ(_mm_getcsr(), caller_mode);
                    ASSERT_TRUE(std::equal(input.begin() + static_cast<long>(at),
                                           input.begin() + static_cast<long>(at) + n,
                                           inst->Buffer(kSignal)));
                    ASSERT_EQ(inst->Buffer(kPitch)[n - 1], 0.35f);
                    for (int j = 0; j < n; ++j) {
                        const float y = inst->Buffer(kOutput)[j];
                        ASSERT_FALSE(vxtest::IsMarker(y)) << at + j;
                        ASSERT_TRUE(vxtest::IsCleanSample(y)) << at + j << " " << y;
                    }
                    out.insert(out.end(), inst->Buffer(kOutput), inst->Buffer(kOutput) + n);
                    at += static_cast<size_t>(n);
                }
                if (first.empty()) {
                    first = out;
                } else {
                    ASSERT_EQ(out, first) << "split of " << split.size() << " lengths";
                }
            }
        }
    }
}

}  // namespace
}  // namespace laddertest
