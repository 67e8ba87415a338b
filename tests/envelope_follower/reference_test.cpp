// The module against the plain reference model, sample by sample, on random signals with
// changes of Math, Mode, Width, Nopump and Denoise, processed in blocks of many sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ContourHarness.h"
#include "ReferenceContour.h"

namespace {

using namespace contour_test;

struct RandomSetup {
    float rate;
    std::vector<double> widths_ms;
    size_t length;
};

Scenario RandomScenario(uint32_t seed, const RandomSetup& setup) {
    std::mt19937 rng(seed);
    auto pick = [&rng](const auto& values) {
        return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
    };
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Scenario s = Scenario::Make(setup.length, setup.rate);
    const std::vector<float> amplitudes = {0.001f, 0.05f, 0.5f, 2.0f};
    const std::vector<float> thresholds = {-0.01f, 0.0f, 0.01f, 0.1f, 0.3f};
    const std::vector<double> holds_ms = {0.0, -1.0, 0.25, 1.0, 5.0, 20.0};

    size_t at = 0;
    while (at < setup.length) {
        const size_t n =
            std::min(setup.length - at, std::uniform_int_distribution<size_t>(20, 1500)(rng));
        const float amplitude = pick(amplitudes);
        const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
        const float denoise = pick(thresholds);
        const float width = MsPin(pick(setup.widths_ms));
        const float hold = MsPin(pick(holds_ms));
        const bool jitter_width = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        for (size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i);
            float x = 0.0f;
            switch (kind) {
                case 0:
                    x = amplitude * unit(rng);
                    break;  // noise
                case 1:
                    x = 0.0f;
                    break;  // silence
                case 2:
                    x = amplitude * (1.0f - t / static_cast<float>(n));
                    break;  // ramp
                case 3:
                    x = amplitude * std::exp(-t / 200.0f) * std::sin(0.05f * t);
                    break;
                case 4:
                    x = amplitude * t / static_cast<float>(n) * unit(rng);
                    break;  // swell
                default:
                    x = (i % 97 == 0) ? amplitude * unit(rng) : 0.0f;
                    break;  // clicks
            }
            s.in[at + i] = x;
            s.denoise[at + i] = denoise;
            s.width[at + i] = jitter_width ? MsPin(pick(setup.widths_ms)) : width;
            s.nopump[at + i] = hold;
        }
        at += n;
    }
    const std::vector<int32_t> maths = {0, 0, 1, 2, 3, -2};
    const std::vector<int32_t> modes = {0, 1, 2, 3};
    for (size_t t = 0; t < setup.length;) {
        t += std::uniform_int_distribution<size_t>(30, 400)(rng);
        if (t >= setup.length) break;
        const int what = std::uniform_int_distribution<int>(0, 4)(rng);
        if (what == 0) {
            s.changes.push_back({static_cast<int64_t>(t), kMode, pick(modes)});
        } else if (what <= 2) {
            // A short excursion out of peak mode: the held peak may still be in the window
            // when peak mode resumes, and samples taken meanwhile may exceed it.
            const size_t back = t + std::uniform_int_distribution<size_t>(1, 25)(rng);
            s.changes.push_back({static_cast<int64_t>(t), kMath, pick(maths) == 1 ? 1 : 2});
            s.changes.push_back({static_cast<int64_t>(back), kMath, 0});
        } else {
            s.changes.push_back({static_cast<int64_t>(t), kMath, pick(maths)});
        }
    }
    return s;
}

Outputs RunReference(const Scenario& s, ReferenceContour& model) {
    Outputs out;
    model.math = static_cast<int16_t>(s.math);
    model.mode = static_cast<int16_t>(s.mode);
    size_t next = 0;
    for (size_t i = 0; i < s.Size(); ++i) {
        for (; next < s.changes.size() && s.changes[next].at <= static_cast<int64_t>(i); ++next) {
            const Change& c = s.changes[next];
            (c.pin == kMath ? model.math : model.mode) = static_cast<int16_t>(c.value);
        }
        const auto [o, p] = model.Step(s.in[i], s.denoise[i], s.width[i], s.nopump[i]);
        out.output.push_back(o);
        out.preroll.push_back(p);
    }
    return out;
}

bool SameSample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

struct Plan {
    const char* name;
    BlockPlan plan;
};

std::vector<Plan> Plans() {
    auto random_splits = [] {
        auto rng = std::make_shared<std::mt19937>(99);
        return BlockPlan(
            [rng](int32_t) { return std::uniform_int_distribution<int32_t>(1, 512)(*rng); });
    };
    return {{"1", Blocks(1)},     {"21", Blocks(21)},   {"64", Blocks(64)},
            {"300", Blocks(300)}, {"512", Blocks(512)}, {"random", random_splits()}};
}

// Every Output and Preroll sample of `out` is `expected`'s, bit for bit; stops at the first
// that is not.
void ExpectSameOutputs(const Outputs& out, const Outputs& expected, size_t size) {
    ASSERT_EQ(out.output.size(), size);
    for (size_t i = 0; i < size; ++i) {
        ASSERT_TRUE(SameSample(out.output[i], expected.output[i]))
            << "Output at " << i << ": " << out.output[i] << " expected " << expected.output[i];
        ASSERT_TRUE(SameSample(out.preroll[i], expected.preroll[i]))
            << "Preroll at " << i << ": " << out.preroll[i] << " expected " << expected.preroll[i];
    }
}

void CompareWithReference(const RandomSetup& setup, uint32_t seed, bool all_plans) {
    const Scenario s = RandomScenario(seed, setup);
    ReferenceContour model(setup.rate);
    const Outputs expected = RunReference(s, model);
    // The scenario must reach the case where the held peak is stale.
    EXPECT_GT(model.stale_peak_samples, 0);
    EXPECT_GT(model.peak_samples, 0);
    ::testing::Test::RecordProperty("stale_peak_samples", std::to_string(model.stale_peak_samples));

    std::vector<Plan> plans = Plans();
    if (!all_plans) plans.resize(1);
    for (const Plan& plan : plans) {
        SCOPED_TRACE(std::string("blocks ") + plan.name);
        const Outputs out = RunScenario(s, plan.plan);
        ASSERT_NO_FATAL_FAILURE(ExpectSameOutputs(out, expected, s.Size()));
        for (size_t i = 0; i < s.Size(); ++i) {
            ASSERT_TRUE(vxtest::IsCleanSample(out.output[i])) << i;
            ASSERT_TRUE(vxtest::IsCleanSample(out.preroll[i])) << i;
        }
    }
}

class ContourMatchesReference : public ::testing::TestWithParam<uint32_t> {};

// Short windows at 8 kHz, with Width 0 (rebuilt every sample) among them: every block plan.
TEST_P(ContourMatchesReference, ShortWindowsInEveryBlockSize) {
    CompareWithReference({8000.0f, {0.0, 0.1, 0.5, 1.0, 2.0, 4.3}, 30000}, GetParam(), true);
}

// Longer windows at 44.1 kHz: the block-wise peak over hundreds of samples.
TEST_P(ContourMatchesReference, LongerWindows) {
    CompareWithReference({44100.0f, {0.3, 1.0, 5.0, 20.0}, 60000}, GetParam(), false);
}

// Windows of up to one second whose Width and Math stay for several windows at a time, so
// that the running sum goes through many rebuilds between changes, on noise, falling ramps
// and silence, with the Width and Math changes landing at any phase of the rebuilds.
Scenario SteadyLongWindowScenario(uint32_t seed, float rate, size_t length) {
    std::mt19937 rng(seed);
    auto pick = [&rng](const auto& values) {
        return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
    };
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<double> widths_ms = {20.0, 40.0, 125.0, 333.3, 1000.0, 1500.0};
    const std::vector<int32_t> maths = {1, 2, 2, 3, 0};
    const std::vector<float> amplitudes = {0.001f, 0.3f, 2.0f};
    Scenario s = Scenario::Make(length, rate);
    s.math = 1;
    size_t at = 0;
    while (at < length) {
        const size_t n =
            std::min(length - at, std::uniform_int_distribution<size_t>(2000, 40000)(rng));
        const float width = MsPin(pick(widths_ms));
        const float amplitude = pick(amplitudes);
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        for (size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            float x = 0.0f;
            switch (kind) {
                case 0:
                    x = amplitude * unit(rng);
                    break;  // noise
                case 1:
                    x = amplitude * (1.0f - t);
                    break;  // falling ramp
                case 2:
                    x = (1.0f - t) * amplitude * unit(rng);
                    break;  // fading noise
                default:
                    break;  // silence
            }
            s.in[at + i] = x;
            s.width[at + i] = width;
            s.denoise[at + i] = 0.01f;
        }
        if (at > 0 && std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
            s.changes.push_back({static_cast<int64_t>(at), kMath, pick(maths)});
        }
        at += n;
    }
    return s;
}

TEST_P(ContourMatchesReference, LongWindowsThroughManyRebuilds) {
    const float rate = 8000.0f;
    const Scenario s = SteadyLongWindowScenario(GetParam(), rate, 400000);
    ReferenceContour model(rate);
    const Outputs expected = RunReference(s, model);
    auto rng = std::make_shared<std::mt19937>(GetParam());
    const Outputs out = RunScenario(s, BlockPlan([rng](int32_t) {
                                        return std::uniform_int_distribution<int32_t>(1, 700)(*rng);
                                    }));
    ExpectSameOutputs(out, expected, s.Size());
}

// Long windows built anew while running: Nopump changes that rebuild a full window of the
// same length, Widths that grow (a fill phase mid-stream) or shrink, and Math changes that
// land anywhere, in a fill phase too, in runs as short as hosts use. The sums' chains start
// ahead of their rebuilds through fill phases and from the zeros of a window just built.
Scenario LongWindowsBuiltAnewScenario(uint32_t seed, float rate, size_t length) {
    std::mt19937 rng(seed);
    auto pick = [&rng](const auto& values) {
        return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
    };
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<double> widths_ms = {40.0, 250.0, 1000.0};
    const std::vector<double> holds_ms = {1.0, 100.0, 250.0};
    const std::vector<int32_t> maths = {1, 2, 0};
    Scenario s = Scenario::Make(length, rate);
    s.math = 2;
    float width = MsPin(1000.0);
    float hold = MsPin(100.0);
    size_t at = 0;
    while (at < length) {
        const size_t n =
            std::min(length - at, std::uniform_int_distribution<size_t>(300, 12000)(rng));
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
            case 0:
                width = MsPin(pick(widths_ms));
                break;
            case 1:
                hold = MsPin(pick(holds_ms));
                break;
            default:
                break;
        }
        const float amplitude = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 0.0f : 0.4f;
        for (size_t i = 0; i < n; ++i) {
            s.in[at + i] = amplitude * unit(rng);
            s.width[at + i] = width;
            s.nopump[at + i] = hold;
            s.denoise[at + i] = 0.01f;
        }
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            const size_t when = at + std::uniform_int_distribution<size_t>(0, n - 1)(rng);
            s.changes.push_back({static_cast<int64_t>(when), kMath, pick(maths)});
        }
        at += n;
    }
    return s;
}

TEST_P(ContourMatchesReference, LongWindowsBuiltAnewWhileRunning) {
    const float rate = 8000.0f;
    const Scenario s = LongWindowsBuiltAnewScenario(GetParam(), rate, 300000);
    ReferenceContour model(rate);
    const Outputs expected = RunReference(s, model);
    auto rng = std::make_shared<std::mt19937>(GetParam());
    const int32_t runs[] = {32, 64, 256, 500};
    const Outputs out = RunScenario(s, BlockPlan([rng, &runs](int32_t) {
                                        return runs[std::uniform_int_distribution<int>(0, 3)(*rng)];
                                    }));
    ExpectSameOutputs(out, expected, s.Size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ContourMatchesReference, ::testing::Values(1u, 2u, 3u));

}  // namespace
