// The window and hold lengths, the fill phase and Preroll, and the three measures.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "ContourHarness.h"

namespace {

using namespace contour_test;

// Nonzero, distinct samples, so that Preroll's delay can be read off exactly.
void FillRamp(Scenario& s) {
    for (size_t i = 0; i < s.in.size(); ++i) {
        s.in[i] = 1.0f + static_cast<float>(i) * 0.001f;
    }
}

struct WindowCase {
    float rate;
    double width_ms;
    int64_t expected;
};

class ContourWindowLength : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ContourWindowLength, FillPhaseLastsOneWindowThenPrerollDelaysByWindowLessOne) {
    const WindowCase c = GetParam();
    Scenario s = Scenario::Make(static_cast<size_t>(c.expected) + 300, c.rate);
    FillRamp(s);
    std::fill(s.width.begin(), s.width.end(), MsPin(c.width_ms));
    const Outputs out = RunScenario(s, Blocks(512));
    EXPECT_EQ(ObservedWindow(s, out), c.expected);
    for (int64_t i = 0; i < c.expected; ++i) {
        ASSERT_EQ(out.output[static_cast<size_t>(i)], 0.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ContourWindowLength,
    ::testing::Values(WindowCase{44100.0f, 1.0, 44}, WindowCase{48000.0f, 1.0, 48},
                      WindowCase{44100.0f, 0.0, 1}, WindowCase{44100.0f, -3.0, 1},
                      WindowCase{44100.0f, 0.02, 1}, WindowCase{44100.0f, 0.05, 2},
                      WindowCase{44100.0f, 1000.0, 44100}, WindowCase{44100.0f, 2000.0, 44100},
                      WindowCase{48000.0f, 5000.0, 48000}, WindowCase{4000.0f, 1.0, 4}));

struct HoldCase {
    float rate;
    double nopump_ms;
    int64_t expected;  // samples the gate stays open after the measure drops
};

class ContourHoldLength : public ::testing::TestWithParam<HoldCase> {};

// Rectangle output: after the measure falls to zero the gate stays open for the hold time
// less one sample and closes on its last sample.
TEST_P(ContourHoldLength, RectangleStaysOpenForTheHoldTime) {
    const HoldCase c = GetParam();
    Scenario s = Scenario::Make(static_cast<size_t>(c.expected) + 2000, c.rate);
    std::fill(s.nopump.begin(), s.nopump.end(), MsPin(c.nopump_ms));
    s.mode = 1;
    const size_t burst_end = 500;
    std::fill(s.in.begin() + 200, s.in.begin() + burst_end, 0.5f);
    const Outputs out = RunScenario(s, Blocks(512));
    // Width 1 ms: the last loud sample leaves the window W samples after it came.
    const auto w = static_cast<size_t>(std::trunc(c.rate * 1.0 * static_cast<double>(0.001f)));
    const size_t silent = burst_end - 1 + w;  // first sample whose measure is 0
    ASSERT_EQ(out.output[silent - 1], 1.0f);
    size_t open = 0;
    while (silent + open < out.output.size() && out.output[silent + open] == 1.0f) ++open;
    EXPECT_EQ(static_cast<int64_t>(open) + 1, std::max<int64_t>(c.expected, 1));
    EXPECT_EQ(out.output[silent + open], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, ContourHoldLength,
                         ::testing::Values(HoldCase{44100.0f, 100.0, 4410},
                                           HoldCase{48000.0f, 100.0, 4800},
                                           HoldCase{44100.0f, 0.0, 0}, HoldCase{44100.0f, -20.0, 0},
                                           HoldCase{4000.0f, 0.5, 2}));

TEST(ContourWindow, WidthZeroMeasuresTheCurrentSampleInEveryMode) {
    for (int32_t math : {0, 1, 2}) {
        SCOPED_TRACE(math);
        Scenario s = Scenario::Make(300);
        s.GateAlwaysOpen();
        std::fill(s.width.begin(), s.width.end(), 0.0f);
        s.math = math;
        for (size_t i = 0; i < s.in.size(); ++i) s.in[i] = std::sin(0.37f * i) * 0.8f;
        const Outputs out = RunScenario(s, Blocks(37));
        EXPECT_EQ(out.output[0], 0.0f);
        EXPECT_EQ(out.preroll[0], 0.0f);
        // From the second sample on: W = 1, so the leading edge is one sample long.
        for (size_t i = 1; i < s.in.size(); ++i) {
            ASSERT_FLOAT_EQ(out.output[i], std::fabs(s.in[i])) << i;
            ASSERT_EQ(out.preroll[i], s.in[i]) << i;
        }
    }
}

TEST(ContourWindow, SampleRateChangeTakesEffectAtTheNextBuild) {
    Scenario s = Scenario::Make(4000, 44100.0f);
    FillRamp(s);
    // Width 2 ms from sample 2000 on: built at the new rate of 96 kHz set at sample 1000.
    std::fill(s.width.begin() + 2000, s.width.end(), MsPin(2.0));
    const Outputs out = RunScenario(s, Blocks(100), [](vxhost::Instance& instance, int64_t at) {
        if (at == 1000) instance.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    });
    // Before the width change the window is still 44 samples.
    for (size_t i = 100; i < 2000; ++i) ASSERT_EQ(out.preroll[i], s.in[i - 43]) << i;
    // The new window (192 samples) starts empty: a fill phase, then a delay of 191.
    for (size_t i = 2000; i < 2191; ++i) ASSERT_EQ(out.preroll[i], 0.0f) << i;
    for (size_t i = 2191; i < 4000; ++i) ASSERT_EQ(out.preroll[i], s.in[i - 191]) << i;
}

// The buffer had at open holds one second at the opening rate; a build at a higher rate
// grows it.
TEST(ContourWindow, GrowsTheWindowForALongerSecondAfterARateChange) {
    Scenario s = Scenario::Make(100000, 8000.0f);
    FillRamp(s);
    std::fill(s.width.begin() + 1000, s.width.end(), MsPin(1000.0));
    const Outputs out = RunScenario(s, Blocks(500), [](vxhost::Instance& instance, int64_t at) {
        if (at == 500) instance.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    });
    for (size_t i = 1000; i < 1000 + 95999; ++i) ASSERT_EQ(out.preroll[i], 0.0f) << i;
    for (size_t i = 1000 + 95999; i < out.preroll.size(); ++i) {
        ASSERT_EQ(out.preroll[i], s.in[i - 95999]) << i;
    }
}

// After a change of width the measure covers only the new, zero-filled window: in average
// mode a constant input ramps up again over the new window.
TEST(ContourWindow, ShorterWidthRestartsTheAverageFromAnEmptyWindow) {
    Scenario s = Scenario::Make(1000, 44100.0f);
    s.GateAlwaysOpen();
    s.math = 1;
    std::fill(s.in.begin(), s.in.end(), 1.0f);
    std::fill(s.width.begin(), s.width.begin() + 500, MsPin(2.0));  // 88 samples
    const Outputs out = RunScenario(s, Blocks(64));
    EXPECT_EQ(out.output[499], 1.0f);
    // Shorter window (44): no fill phase; the sample of the change is the only one in it.
    for (size_t j = 0; j < 44; ++j) {
        ASSERT_EQ(out.output[500 + j], static_cast<float>((j + 1) / 44.0)) << j;
    }
    EXPECT_EQ(out.output[600], 1.0f);
}

TEST(ContourWindow, LongerWidthReturnsToTheFillPhase) {
    Scenario s = Scenario::Make(1000, 44100.0f);
    FillRamp(s);
    std::fill(s.width.begin() + 500, s.width.end(), MsPin(2.0));  // 88 samples
    const Outputs out = RunScenario(s, Blocks(64));
    EXPECT_EQ(out.preroll[499], s.in[499 - 43]);
    // 500 samples were taken since open, but the fill count stops at the old length (44):
    // 44 more fill the new window, then Preroll reads cleared slots until the first sample
    // taken after the change is the oldest.
    for (size_t i = 500; i < 544; ++i) ASSERT_EQ(out.output[i], 0.0f) << i;
    for (size_t i = 500; i < 587; ++i) ASSERT_EQ(out.preroll[i], 0.0f) << i;
    for (size_t i = 587; i < 1000; ++i) ASSERT_EQ(out.preroll[i], s.in[i - 87]) << i;
}

struct ImpulseCase {
    int32_t math;
    float level;  // measure while the impulse is in the window (W = 44)
};

class ContourImpulse : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P(ContourImpulse, MeasureHoldsForOneWindowThenReturnsToZero) {
    const ImpulseCase c = GetParam();
    Scenario s = Scenario::Make(600);
    s.GateAlwaysOpen();
    s.math = c.math;
    const size_t at = 200;  // past the fill phase and the first leading edge
    s.in[at] = 1.0f;
    const Outputs out = RunScenario(s, Blocks(64));
    for (size_t i = 100; i < at; ++i) ASSERT_EQ(out.output[i], 0.0f) << i;
    for (size_t i = at; i < at + 44; ++i) ASSERT_EQ(out.output[i], c.level) << i;
    for (size_t i = at + 44; i < out.output.size(); ++i) ASSERT_EQ(out.output[i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Measures, ContourImpulse,
    ::testing::Values(ImpulseCase{0, 1.0f}, ImpulseCase{1, static_cast<float>(1.0 / 44)},
                      ImpulseCase{2, static_cast<float>(std::sqrt(1.0 / 44))},
                      ImpulseCase{-3, static_cast<float>(std::sqrt(1.0 / 44))}));

// The peak of a falling input: the largest value leaves the window every sample.
TEST(ContourPeak, FollowsAFallingRampAndANegativeSignal) {
    Scenario s = Scenario::Make(3000);
    s.GateAlwaysOpen();
    for (size_t i = 0; i < s.in.size(); ++i) {
        const float v = 1.0f - static_cast<float>(i) / 3000.0f;
        s.in[i] = i % 2 ? -v : v;
    }
    const Outputs out = RunScenario(s, Blocks(100));
    for (size_t i = 200; i < s.in.size(); ++i) {
        ASSERT_EQ(out.output[i], std::fabs(s.in[i - 43])) << i;
    }
}

// Peak mode left and resumed while the earlier peak is still in the window: a louder sample
// taken meanwhile counts at once (a held peak alone would report 0.5 until sample 244).
TEST(ContourPeak, ResumedPeakModeReportsTheWindowsTruePeak) {
    Scenario s = Scenario::Make(400);
    s.GateAlwaysOpen();
    s.in[200] = 0.5f;
    s.in[215] = -0.9f;
    s.changes = {{210, kMath, 1}, {220, kMath, 0}};
    const Outputs out = RunScenario(s, Blocks(64));
    EXPECT_EQ(out.output[209], 0.5f);
    for (size_t i = 220; i < 259; ++i) ASSERT_EQ(out.output[i], 0.9f) << i;
    EXPECT_EQ(out.output[259], 0.0f);
}

struct RebuildCase {
    int32_t math;
    float loud;  // enters the window once and makes the running sum lose a unit to rounding
};

class ContourRebuild : public ::testing::TestWithParam<RebuildCase> {};

// The running sum drifts through rounding and is rebuilt exactly every 1000 computed samples:
// the first computed sample (44) rebuilds, then 1044, 2044, ...
TEST_P(ContourRebuild, RunningSumIsRebuiltEveryThousandComputedSamples) {
    const RebuildCase c = GetParam();
    Scenario s = Scenario::Make(2500);
    s.GateAlwaysOpen();
    s.math = c.math;
    std::fill(s.in.begin(), s.in.end(), 1.0f);
    s.in[300] = c.loud;
    s.in[1300] = c.loud;
    const Outputs out = RunScenario(s, Blocks(64));
    EXPECT_EQ(out.output[299], 1.0f);
    // Once the loud sample has left, the sum is off by the lost unit until the rebuild.
    for (size_t i = 344; i < 1044; ++i) ASSERT_NE(out.output[i], 1.0f) << i;
    for (size_t i = 1044; i < 1300; ++i) ASSERT_EQ(out.output[i], 1.0f) << i;
    for (size_t i = 1344; i < 2044; ++i) ASSERT_NE(out.output[i], 1.0f) << i;
    for (size_t i = 2044; i < 2500; ++i) ASSERT_EQ(out.output[i], 1.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Sums, ContourRebuild,
                         ::testing::Values(RebuildCase{1, 3.0e7f}, RebuildCase{2, 5.0e3f}));

// A sum that rounding takes below zero measures 0.0, in both sum modes.
TEST(ContourSums, RoundingBelowZeroMeasuresZero) {
    for (int32_t math : {1, 2}) {
        SCOPED_TRACE(math);
        Scenario s = Scenario::Make(400);
        s.GateAlwaysOpen();
        s.math = math;
        // 1e8 then 1.0: the 1.0 is lost in the sum, so once both have left it is -1.
        s.in[100] = math == 1 ? 1.0e8f : 1.0e4f;
        s.in[101] = 1.0f;
        const Outputs out = RunScenario(s, Blocks(64));
        for (size_t i = 145; i < 400; ++i) {
            ASSERT_EQ(out.output[i], 0.0f) << i;
        }
    }
}

}  // namespace

namespace {

using namespace contour_test;

struct ExtremeCase {
    float width_pin;
    float nopump_pin;
    int64_t expected_window;  // at 44.1 kHz
};

class ContourExtremeReadings : public ::testing::TestWithParam<ExtremeCase> {};

// Readings far outside any sensible range are bounded: the window to [1 sample, 1 second],
// a hold that does not fit 32 bits to the 32-bit range, NaN to nothing.
TEST_P(ContourExtremeReadings, StayBoundedAndClean) {
    const ExtremeCase c = GetParam();
    Scenario s = Scenario::Make(46000);
    for (size_t i = 0; i < s.in.size(); ++i) s.in[i] = 0.5f + static_cast<float>(i % 7) * 0.01f;
    std::fill(s.width.begin(), s.width.end(), c.width_pin);
    std::fill(s.nopump.begin(), s.nopump.end(), c.nopump_pin);
    s.mode = 2;
    const Outputs out = RunScenario(s, Blocks(512));
    for (size_t i = 0; i < out.output.size(); ++i) {
        ASSERT_TRUE(vxtest::IsCleanSample(out.output[i])) << i;
        ASSERT_TRUE(vxtest::IsCleanSample(out.preroll[i])) << i;
    }
    size_t fill = 0;
    while (fill < out.preroll.size() && out.preroll[fill] == 0.0f) ++fill;
    EXPECT_EQ(static_cast<int64_t>(fill), c.expected_window);
    EXPECT_EQ(out.preroll.back(), s.in[s.in.size() - static_cast<size_t>(c.expected_window)]);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Readings, ContourExtremeReadings,
    ::testing::Values(ExtremeCase{kInf, 10.0f, 44100}, ExtremeCase{-kInf, 10.0f, 1},
                      ExtremeCase{kNaN, 10.0f, 1}, ExtremeCase{3.0e38f, 10.0f, 44100},
                      ExtremeCase{-3.0e38f, 10.0f, 1}, ExtremeCase{0.1f, kInf, 44},
                      ExtremeCase{0.1f, -kInf, 44}, ExtremeCase{0.1f, kNaN, 44},
                      ExtremeCase{0.1f, 3.0e38f, 44}, ExtremeCase{0.1f, -3.0e38f, 44}));

// Limits the address space with setrlimit, which Windows lacks.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// With the address space limited, a window that cannot be allocated leaves the module
// working with a window of one sample; a smaller one that can be had is still had.
TEST(ContourWindowDeathTest, WorksOnWithOneSampleWhenTheWindowCannotBeAllocated) {
    // A 32-bit build runs under qemu-user, whose own reservations do not survive the limit.
    if (sizeof(void*) != 8) GTEST_SKIP() << "limits the address space of a 64-bit process";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Rates above 768 kHz are taken as 768 kHz, where one second is 768000 samples (6 MB of
    // window storage): the address space is limited to 3 MB beyond what the process uses.
    auto limit_address_space = [] {
        unsigned long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages == 0) std::exit(2);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (3ul << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    };
    auto observe = [](double width_ms, Outputs* out = nullptr) {
        Scenario s = Scenario::Make(4000, 768000.0f);
        for (size_t i = 0; i < s.in.size(); ++i) s.in[i] = 1.0f + static_cast<float>(i);
        std::fill(s.width.begin(), s.width.end(), MsPin(width_ms));
        s.GateAlwaysOpen();
        const Outputs outputs = RunScenario(s, Blocks(100));
        if (out != nullptr) *out = outputs;
        return std::make_pair(ObservedWindow(s, outputs), s.in);
    };
    auto run = [&](double width_ms, bool fits) {
        const int64_t unlimited = observe(width_ms).first;  // the window when memory is plenty
        limit_address_space();
        Outputs out;
        const auto [window, in] = observe(width_ms, &out);
        if (window != (fits ? unlimited : 1)) std::exit(3);
        if (!fits) {
            for (size_t i = 1; i < in.size(); ++i) {
                if (out.output[i] != in[i]) std::exit(4);
            }
        }
        std::exit(0);
    };
    EXPECT_EXIT(run(1000.0, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run(0.01, true), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
