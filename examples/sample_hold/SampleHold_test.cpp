// The sample-and-hold driven through the host library exactly as the host drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vxhost/Host.h"

namespace {

constexpr int32_t kInput = 0;
constexpr int32_t kTrigger = 1;
constexpr int32_t kSlew = 2;
constexpr int32_t kResponse = 3;
constexpr int32_t kOutput = 4;
constexpr float kRate = 1000.0f;  // 1 ms per sample keeps the glide lengths readable

struct Inputs {
    std::vector<float> input, trigger, slew;
    int16_t response = 0;
};

vxhost::InstanceOptions Options(int32_t block) {
    vxhost::InstanceOptions options;
    options.sample_rate = kRate;
    options.block_size = block;
    // Outputs start every block as NaN, so a sample the module did not write shows up.
    options.output_fill = std::nanf("");
    return options;
}

// Renders the inputs in blocks of `block` samples and answers the output.
std::vector<float> Render(const Inputs& run, int32_t block) {
    vxhost::Instance instance(vxhost::ModuleLibrary::Load(MODULE_PATH), Options(block));
    instance.SetInitialValue(kResponse, run.response);
    instance.Open();
    std::vector<float> output;
    for (size_t done = 0; done < run.input.size(); done += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(block, run.input.size() - done));
        for (int32_t i = 0; i < n; ++i) {
            instance.Buffer(kInput)[i] = run.input[done + i];
            instance.Buffer(kTrigger)[i] = run.trigger[done + i];
            instance.Buffer(kSlew)[i] = run.slew[done + i];
        }
        instance.Process(n);
        output.insert(output.end(), instance.Buffer(kOutput), instance.Buffer(kOutput) + n);
    }
    return output;
}

// Input ramps 0, 0.01, 0.02, ...; Trigger pulses (1 high sample) at the given samples.
Inputs Pulses(std::vector<int> at, float slew, int length = 100) {
    Inputs run;
    for (int i = 0; i < length; ++i) {
        run.input.push_back(0.01f * i);
        run.trigger.push_back(0.0f);
        run.slew.push_back(slew);
    }
    for (int i : at) run.trigger[static_cast<size_t>(i)] = 0.5f;
    return run;
}

TEST(SampleHold, HoldsTheInputTakenAtEachTriggerEdge) {
    const std::vector<float> out = Render(Pulses({10, 40}, 0.0f), 64);
    for (float sample : out) ASSERT_FALSE(std::isnan(sample));
    EXPECT_EQ(out[5], 0.0f);
    EXPECT_FLOAT_EQ(out[10], 0.10f);
    EXPECT_FLOAT_EQ(out[39], 0.10f);
    EXPECT_FLOAT_EQ(out[40], 0.40f);
    EXPECT_FLOAT_EQ(out[99], 0.40f);
}

// Slew 0.1 (1 V) is 10 ms: 10 samples at 1 kHz, landing exactly on the target.
TEST(SampleHold, LinearGlideReachesTheTargetOverTheSlewTime) {
    const std::vector<float> out = Render(Pulses({20}, 0.1f), 64);
    EXPECT_EQ(out[19], 0.0f);
    EXPECT_NEAR(out[20], 0.02f, 1e-6f);  // 1/10 of the way to 0.2
    EXPECT_NEAR(out[24], 0.10f, 1e-6f);
    EXPECT_FLOAT_EQ(out[29], 0.20f);
    EXPECT_FLOAT_EQ(out[60], 0.20f);
}

TEST(SampleHold, ExponentialGlideApproachesFastThenSlowly) {
    Inputs run = Pulses({20}, 0.1f);
    run.response = 1;
    const std::vector<float> out = Render(run, 64);
    EXPECT_GT(out[20], 0.02f);  // faster than the straight line at first
    EXPECT_LT(out[28], 0.2f);
    EXPECT_FLOAT_EQ(out[29], 0.20f);
}

// Block boundaries must not change the output.
TEST(SampleHold, SameOutputWhateverTheBlockSize) {
    for (int16_t response : {0, 1}) {
        Inputs run = Pulses({3, 21, 22, 50, 77}, 0.13f);
        run.response = response;
        const std::vector<float> reference = Render(run, 100);
        for (int32_t block : {1, 7, 21, 64}) {
            EXPECT_EQ(Render(run, block), reference)
                << "response " << response << " block " << block;
        }
    }
}

// A Response change mid-block is an event: the block is cut there.
TEST(SampleHold, ResponseChangeTakesEffectAtItsSample) {
    vxhost::Instance instance(vxhost::ModuleLibrary::Load(MODULE_PATH), Options(64));
    instance.Open();
    for (int32_t i = 0; i < 64; ++i) {
        instance.Buffer(kInput)[i] = 1.0f;
        instance.Buffer(kTrigger)[i] = i >= 1 ? 1.0f : 0.0f;  // one edge at sample 1
        instance.Buffer(kSlew)[i] = 0.5f;                     // 50 samples of glide
    }
    instance.ChangePin(kResponse, STATUS_SINGLE, 1, 11);
    instance.Process(64);
    const float* out = instance.Buffer(kOutput);
    EXPECT_NEAR(out[10] - out[9], 0.02f, 1e-6f);  // linear: 1/50 per sample
    EXPECT_GT(out[12] - out[11], 0.02f);          // exponential from sample 11 on
}

}  // namespace
