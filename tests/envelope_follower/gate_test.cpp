// The gate and the three output shapes, at 4000 Hz with a window of 4 samples.
#include <gtest/gtest.h>

#include <vector>

#include "ContourHarness.h"

namespace {

using namespace contour_test;

// Width 1 ms (W = 4), Nopump 0.5 ms (hold 2), Denoise 0.1, peak; four samples of 0.0, ten of
// 0.5, then zeros.
Scenario Burst(int32_t mode, size_t n = 32) {
    Scenario s = Scenario::Make(n, 4000.0f);
    std::fill(s.denoise.begin(), s.denoise.end(), 0.1f);
    std::fill(s.nopump.begin(), s.nopump.end(), MsPin(0.5));
    std::fill(s.in.begin() + 4, s.in.begin() + 14, 0.5f);
    s.mode = mode;
    return s;
}

std::vector<float> Head(const std::vector<float>& v, size_t n) {
    return std::vector<float>(v.begin(), v.begin() + static_cast<long>(n));
}

struct ShapeCase {
    int32_t mode;
    std::vector<float> expected;
};

class ContourShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ContourShape, BurstGivesTheShapesOutput) {
    const ShapeCase& c = GetParam();
    const Outputs out = RunScenario(Burst(c.mode), Blocks(5));
    EXPECT_EQ(Head(out.output, c.expected.size()), c.expected);
    for (size_t i = c.expected.size(); i < out.output.size(); ++i) {
        EXPECT_EQ(out.output[i], 0.0f) << i;
    }
}

std::vector<float> Repeat(size_t n, float v) { return std::vector<float>(n, v); }

std::vector<float> Join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ContourShape,
    ::testing::Values(
        ShapeCase{0, Join({Repeat(4, 0.0f), {0.125f, 0.25f, 0.375f}, Repeat(10, 0.5f), {0.0f}})},
        ShapeCase{1, Join({Repeat(4, 0.0f), Repeat(14, 1.0f), {0.0f}})},
        ShapeCase{3, Join({Repeat(4, 0.0f), Repeat(14, 1.0f), {0.0f}})},
        ShapeCase{-1, Join({Repeat(4, 0.0f), Repeat(14, 1.0f), {0.0f}})},
        ShapeCase{2, Join({Repeat(4, 0.0f),
                           {0.25f, 0.5f, 0.75f},
                           Repeat(11, 1.0f),
                           {0.75f, 0.5f, 0.25f, 0.0f, 0.0f}})}));

// A measure above the threshold during a trailing edge does not stop it: the output runs
// down to 0.0 for one sample and the gate reopens with a new leading edge.
TEST(ContourGate, TrapezoidRetriggeredDuringTrailingEdgeDipsForOneSample) {
    Scenario s = Burst(2, 48);
    std::fill(s.in.begin() + 19, s.in.begin() + 29, 0.5f);
    const Outputs out = RunScenario(s, Blocks(7));
    const std::vector<float> expected = {0.75f, 0.5f, 0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(std::vector<float>(out.output.begin() + 18, out.output.begin() + 26), expected);
}

// The same under continuous shape: the edges scale the measure itself.
TEST(ContourGate, ContinuousRetriggerScalesTheMeasure) {
    Scenario s = Burst(0, 48);
    std::fill(s.in.begin() + 19, s.in.begin() + 29, 0.5f);
    const Outputs out = RunScenario(s, Blocks(7));
    // Trailing edge from sample 18 on a measure of 0.0, then 0.5 from 19 on.
    const std::vector<float> expected = {0.0f, 0.25f, 0.125f, 0.0f, 0.125f, 0.25f, 0.375f, 0.5f};
    EXPECT_EQ(std::vector<float>(out.output.begin() + 18, out.output.begin() + 26), expected);
}

// The hold runs out during a leading edge: the trailing edge starts at once from 3/4.
TEST(ContourGate, HoldRunningOutDuringLeadingEdgeStartsTrailingEdge) {
    Scenario s = Burst(2, 24);
    std::fill(s.in.begin(), s.in.end(), 0.0f);
    s.in[4] = 0.5f;  // one loud sample: measure above the threshold for samples 4..7
    std::fill(s.width.begin(), s.width.end(), MsPin(2.0));  // W = 8
    const Outputs out = RunScenario(s, Blocks(3));
    // Fill phase 0..7; the loud sample is in the window for samples 8..11, then two quiet
    // measures run the hold out at 13, during the leading edge (steps 1..8 on 8..15).
    std::vector<float> expected = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.875f, 0.75f, 0.625f};
    EXPECT_EQ(std::vector<float>(out.output.begin() + 8, out.output.begin() + 16), expected);
}

class ContourNoHold : public ::testing::TestWithParam<double> {};

// With no hold the rectangle closes on the first computed sample at or below the threshold.
TEST_P(ContourNoHold, RectangleClosesOnFirstQuietMeasure) {
    Scenario s = Burst(1);
    std::fill(s.nopump.begin(), s.nopump.end(), MsPin(GetParam()));
    const Outputs out = RunScenario(s, Blocks(64));
    const std::vector<float> expected = Join({Repeat(4, 0.0f), Repeat(13, 1.0f), {0.0f}});
    EXPECT_EQ(Head(out.output, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegative, ContourNoHold, ::testing::Values(0.0, -0.5, -1000.0));

TEST(ContourGate, NegativeDenoiseOpensOnTheFirstComputedSample) {
    Scenario s = Burst(1);
    std::fill(s.in.begin(), s.in.end(), 0.0f);
    std::fill(s.denoise.begin(), s.denoise.end(), -0.001f);
    const Outputs out = RunScenario(s, Blocks(64));
    EXPECT_EQ(Head(out.output, 8), Join({Repeat(4, 0.0f), Repeat(4, 1.0f)}));
    for (size_t i = 4; i < out.output.size(); ++i) ASSERT_EQ(out.output[i], 1.0f) << i;
}

// A measure exactly equal to Denoise is at or below the threshold, in every measure.
TEST(ContourGate, MeasureEqualToDenoiseKeepsTheGateClosed) {
    for (int32_t math : {0, 1, 2}) {
        for (float denoise : {0.5f, 0.49999997f}) {
            SCOPED_TRACE(testing::Message() << "math " << math << " denoise " << denoise);
            Scenario s = Burst(1, 64);
            s.math = math;
            std::fill(s.in.begin(), s.in.end(), 0.5f);
            std::fill(s.denoise.begin(), s.denoise.end(), denoise);
            const Outputs out = RunScenario(s, Blocks(64));
            const float expected = denoise < 0.5f ? 1.0f : 0.0f;
            for (size_t i = 4; i < out.output.size(); ++i) {
                ASSERT_EQ(out.output[i], expected) << i;
            }
        }
    }
}

// An edge started under the trapezoid runs to its end after a change to rectangle.
TEST(ContourGate, EdgeStartedBeforeAModeChangeRunsOut) {
    Scenario s = Burst(2);
    s.changes.push_back({19, kMode, 1});  // during the trailing edge (18..21)
    const Outputs out = RunScenario(s, Blocks(64));
    const std::vector<float> expected = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
    EXPECT_EQ(std::vector<float>(out.output.begin() + 17, out.output.begin() + 23), expected);
}

}  // namespace
