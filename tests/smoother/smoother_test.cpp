// vx_smooth driven through the host library, as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ModuleTest.h"

namespace {

using vxhost::Instance;
using vxhost::InstanceOptions;

// Feeds input and rate samples to vx_smooth block by block and compares the output with a model of
// straight segments. A segment takes its target and its length from the input and rate at its
// first sample, climbs in equal steps, and the next one starts exactly on that target. SmootherRun
// owns the opened instance and carries its state from one Process call to the next, so tests
// wanting a fresh start build a new run or open the instance again.
constexpr int32_t kInput = 0;
constexpr int32_t kRate = 1;
constexpr int32_t kOutput = 2;

// A Smooth Rate in volts as the sample the host delivers (1.0 stands for 10 V).
float RateSample(double volts) { return static_cast<float>(volts / 10.0); }

// block_size is the largest block a run processes at once; longer inputs are split, so a test may
// pass more samples than this.
struct RunSetup {
    float sample_rate = 44100.0f;
    bool rate_connected = true;
    int32_t block_size = 4096;
};

// One opened vx_smooth instance whose output buffer starts every block with the marker NaN.
class SmootherRun {
public:
    // The connection state is set before Open, so the module never runs a block with the wrong
    // one. The NaN marker compares unequal to everything, so an output sample the module failed to
    // write can't pass an exact comparison.
    explicit SmootherRun(const RunSetup& setup = {})
        : m_instance(vxtest::LoadModule("vx_smooth"),
                     InstanceOptions{setup.sample_rate, setup.block_size, std::nullopt, 0,
                                     vxtest::MarkerNaN()}) {
        m_instance.SetConnected(kRate, setup.rate_connected);
        m_instance.Open();
    }

    Instance& instance() { return m_instance; }

    // Processes the samples in blocks of the given sizes (cycled), returning the output.
    std::vector<float> Process(const std::vector<float>& input, const std::vector<float>& rate,
                               const std::vector<int32_t>& blocks = {}) {
        // The rate vector must be at least as long as the input, and block sizes must be 1 or
        // more, or the loop would not advance.
        std::vector<float> output;
        size_t done = 0;
        size_t which = 0;
        while (done < input.size()) {
            size_t n = input.size() - done;
            // The last block is cut to what remains: 300 samples with sizes {256} run as 256 and
            // then 44.
            if (!blocks.empty())
                n = std::min(n, static_cast<size_t>(blocks[which++ % blocks.size()]));
            // The channel buffers are filled for one block at a time, so a block may not exceed
            // the size the instance was created with.
            n = std::min(n, static_cast<size_t>(m_instance.Options().block_size));
            std::copy_n(input.begin() + done, n, m_instance.Buffer(kInput));
            std::copy_n(rate.begin() + done, n, m_instance.Buffer(kRate));
            m_instance.Process(static_cast<int32_t>(n));
            // The module must leave its inputs as they were.
            EXPECT_TRUE(std::equal(input.begin() + done, input.begin() + done + n,
                                   m_instance.Buffer(kInput)));
            const float* out = m_instance.Buffer(kOutput);
            output.insert(output.end(), out, out + n);
            done += n;
        }
        return output;
    }

    std::vector<float> Process(const std::vector<float>& input, float rate) {
        return Process(input, std::vector<float>(input.size(), rate));
    }

private:
    Instance m_instance;
};

void ExpectSamplesEq(const std::vector<float>& actual, const std::vector<float>& expected) {
    // The assertion leaves this function on a size mismatch, before the loop could index past the
    // shorter vector. The samples must match exactly, with no tolerance.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "sample " << i;
    }
}

std::vector<float> Noise(size_t n, uint32_t seed) {
    // A fixed seed gives the same samples on each call within a build; the expected values come
    // from these same samples, so the tests don't rely on particular numbers.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(n);
    for (float& s : samples) s = value(generator);
    return samples;
}

TEST(Smoother, JumpRampsOverThreeStepsAtTheDefaultRate) {
    SmootherRun run;
    // 5 V lasts about 0.0000713 s, or 3.145 samples at 44100 Hz; the fraction is dropped, leaving
    // 3 steps of one third.
    const std::vector<float> out = run.Process(std::vector<float>(5, 1.0f), RateSample(5.0));
    ExpectSamplesEq(out, {0.0f, 0.33333334f, 0.6666667f, 1.0f, 1.0f});
}

TEST(Smoother, RampBecomesSegmentsBetweenEveryFourthInput) {
    SmootherRun run;
    // Three steps plus the starting sample make a segment of 4 samples, so only inputs 0, 4 and 8
    // (values 1, 5 and 9) become targets. The second segment climbs from 1 to 5 by 4/3 a step.
    // Rounding leaves it at 5.0000005, and the third then starts on exactly 5.
    const std::vector<float> out = run.Process({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, RateSample(5.0));
    ExpectSamplesEq(out, {0.0f, 0.33333334f, 0.6666667f, 1.0f, 1.0f, 2.3333335f, 3.666667f,
                          5.0000005f, 5.0f, 6.3333335f});
}

TEST(Smoother, OneVoltAt44100RampsAUnitJumpInFiftySteps) {
    SmootherRun run;
    const std::vector<float> out = run.Process(std::vector<float>(60, 1.0f), RateSample(1.0));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.02f);
    EXPECT_FLOAT_EQ(out[25], 0.5f);
    // 1 V gives 0.001141 s * 44100 = 50.3, so 50 steps of 0.02. Adding them up gathers rounding
    // error, hence a tolerance here and an exact check on the next sample.
    EXPECT_NEAR(out[50], 1.0f, 1e-5f);
    EXPECT_EQ(out[51], 1.0f);  // the next segment starts exactly on the previous target
}

// The number of steps of the first segment: with the input at 1.0 on the first sample and
// far above it afterwards (a million, so even a step of a few thousandths of the way is large), the
// first segment climbs to 1.0, the second starts exactly there and leaves it at once, so the first
// sample above 1.5 lies two samples after the first segment's last step.
int32_t FirstSegmentSteps(const RunSetup& setup, double volts) {
    SmootherRun run(setup);
    std::vector<float> input(static_cast<size_t>(setup.block_size), 1e6f);
    // Only the first sample is 1.0, so the first segment has that as its target and the second
    // heads for a million.
    input[0] = 1.0f;
    const std::vector<float> out = run.Process(input, RateSample(volts));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_TRUE(vxtest::IsCleanSample(out[i])) << "sample " << i;
        // With 3 steps the first segment fills samples 0 to 3, the second starts on 1.0 at sample
        // 4 and sample 5 is the first above 1.5: 5 - 2 = 3.
        if (out[i] > 1.5f) return static_cast<int32_t>(i) - 2;
    }
    // No sample rose above 1.5, so the segment didn't end within the block; the block needs at
    // least three samples more than the step count.
    return -1;
}

TEST(Smoother, SegmentLengthsFollowTheDurationTable) {
    // Each count is the table's duration times the sample rate with the fraction dropped: 0.001 V
    // gives 0.002280618 s, which is 100.6 samples at 44100 Hz and 218.9 at 96000 Hz, so 100 and
    // 218. At 10 V even 96000 Hz gives under one sample, so 0 steps.
    const struct {
        double volts;
        int32_t at44100;
        int32_t at48000;
        int32_t at96000;
    } cases[] = {
        {0.001, 100, 109, 218}, {0.1, 93, 102, 204}, {1.0, 50, 54, 109}, {2.0, 25, 27, 54},
        {5.0, 3, 3, 6},         {7.0, 0, 0, 1},      {10.0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstSegmentSteps({44100.0f, true, 512}, c.volts), c.at44100) << c.volts << " V";
        EXPECT_EQ(FirstSegmentSteps({48000.0f, true, 512}, c.volts), c.at48000) << c.volts << " V";
        EXPECT_EQ(FirstSegmentSteps({96000.0f, true, 512}, c.volts), c.at96000) << c.volts << " V";
    }
}

TEST(Smoother, RatesAboveTheTableUseItsLastEntry) {
    // Sample rates are kept at or below 768 kHz, where the last entries (about 2.23 us) come
    // to a step or two; rates above the table give the last entry's segment.
    const RunSetup setup{768000.0f, true, 4096};
    const int32_t last = FirstSegmentSteps(setup, 10.001);
    // Rules out -1, since otherwise the comparisons below could pass with every run failing to
    // finish its segment.
    EXPECT_GE(last, 0);
    // 1e39 V becomes the sample 1e38, which still fits a float, so a huge finite rate is tried
    // apart from infinity.
    for (double volts : {25.0, 1e6, 1e39, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(FirstSegmentSteps(setup, volts), last) << volts << " V";
    }
}

TEST(Smoother, AbsurdSampleRatesGiveFiniteSegments) {
    // At 1e30 Hz the 5 V duration would come to about 7e25 steps, more than a 64-bit integer
    // holds. No particular length is expected for these rates, only clean samples.
    for (float rate : {-44100.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        SmootherRun run({rate, true, 64});
        const std::vector<float> out = run.Process(Noise(64, 3), RateSample(5.0));
        for (float s : out) EXPECT_TRUE(vxtest::IsCleanSample(s)) << "sample rate " << rate;
    }
}

TEST(Smoother, ZeroNegativeOrNaNRateAndUnconnectedRatePassTheInputThrough) {
    // The unconnected cases leave ordinary rates such as 5 V in the buffer, so the module has to
    // go by the connection and ignore what the buffer holds.
    const struct {
        bool connected;
        float rate;
    } cases[] = {
        {true, 0.0f},
        {true, -0.0f},
        {true, -0.3f},
        {true, std::numeric_limits<float>::quiet_NaN()},
        {false, RateSample(5.0)},
        {false, 0.0f},
        {false, RateSample(1.0)},
    };
    const std::vector<float> input = Noise(300, 1);
    for (const auto& c : cases) {
        // The 300 input samples run as blocks of 256 and 44, so pass-through is also checked
        // across a block boundary.
        SmootherRun run({44100.0f, c.connected, 256});
        ExpectSamplesEq(run.Process(input, std::vector<float>(input.size(), c.rate), {256}), input);
    }
}

// A segment interrupted by pass-through goes on from where it stood once the rate is back.
TEST(Smoother, InterruptedSegmentResumesWhereItStood) {
    const std::vector<float> input(120, 1.0f);
    SmootherRun reference_run({44100.0f, true, 256});
    // The uninterrupted run of 120 samples is what the two parts around each interruption, 20 and
    // 100 samples, must add up to.
    const std::vector<float> reference = reference_run.Process(input, RateSample(1.0));

    enum class Interruption { kZeroRate, kNegativeRate, kNaNRate, kUnconnected };
    for (Interruption how : {Interruption::kZeroRate, Interruption::kNegativeRate,
                             Interruption::kNaNRate, Interruption::kUnconnected}) {
        SmootherRun run({44100.0f, true, 256});
        // 20 samples stop well inside the first segment, which takes 50 steps at 1 V.
        std::vector<float> out = run.Process(std::vector<float>(20, 1.0f), RateSample(1.0));

        const std::vector<float> passed = Noise(7, 2);
        std::vector<float> during;
        switch (how) {
            case Interruption::kZeroRate:
                during = run.Process(passed, 0.0f);
                break;
            case Interruption::kNegativeRate:
                during = run.Process(passed, -0.5f);
                break;
            case Interruption::kNaNRate:
                during = run.Process(passed, std::numeric_limits<float>::quiet_NaN());
                break;
            case Interruption::kUnconnected:
                // The rate buffer still gets 1 V here, so only the lost connection can cause the
                // pass-through. It is restored before the remaining samples run.
                run.instance().SetConnected(kRate, false);
                during = run.Process(passed, RateSample(1.0));
                run.instance().SetConnected(kRate, true);
                break;
        }
        ExpectSamplesEq(during, passed);

        const std::vector<float> rest = run.Process(std::vector<float>(100, 1.0f), RateSample(1.0));
        out.insert(out.end(), rest.begin(), rest.end());
        // An exact match means the 7 passed samples neither advanced the segment nor changed its
        // level, step or target.
        ExpectSamplesEq(out, reference);
    }
}

TEST(Smoother, RateChangesInsideASegmentWaitForTheNextSegment) {
    SmootherRun run;
    std::vector<float> rate(60, RateSample(1.0));              // 50 steps
    // Only sample 0 keeps 1 V, the one at which the first segment reads its rate. If later samples
    // counted, the output would reach 1.0 long before sample 49.
    std::fill(rate.begin() + 1, rate.end(), RateSample(5.0));  // would be 3 steps
    const std::vector<float> out = run.Process(std::vector<float>(60, 1.0f), rate);
    EXPECT_FLOAT_EQ(out[1], 0.02f);
    EXPECT_NEAR(out[49], 0.98f, 1e-5f);
    EXPECT_EQ(out[51], 1.0f);
}

TEST(Smoother, OutputStatusIsTheLargerInputStatus) {
    SmootherRun run;
    Instance& instance = run.instance();
    // Nothing is announced at open itself; the host's initial pin changes bring the status.
    EXPECT_EQ(instance.CountRequests(HOST_PIN_STATUS), 0u);

    // The steps build on each other, so their order matters. Streaming and steady statuses last
    // until changed, while a single status counts only for its own event: after the second step
    // the rate falls back to steady, so the input going steady in the third leaves the output
    // steady.
    const struct {
        int32_t pin;
        int32_t status;
        int32_t expected;
    } steps[] = {
        {kInput, STATUS_STREAMING, STATUS_STREAMING}, {kRate, STATUS_SINGLE, STATUS_STREAMING},
        {kInput, STATUS_STEADY, STATUS_STEADY},  // the rate's single status has fallen back
        {kRate, STATUS_SINGLE, STATUS_SINGLE},        {kRate, STATUS_STREAMING, STATUS_STREAMING},
        {kInput, STATUS_SINGLE, STATUS_STREAMING},    {kRate, STATUS_STEADY, STATUS_STEADY},
    };
    // This first block delivers the initial pin changes, so their announcement is out of the way
    // before the steps count theirs.
    instance.Process(8);
    EXPECT_EQ(instance.OutputStatus(kOutput), STATUS_STEADY);
    for (const auto& step : steps) {
        // Clearing the requests makes the count below cover this step alone.
        instance.ClearRequests();
        // Read before the block runs, because the announcement must carry the time of the event, 3
        // samples after the block's start, and not the start itself.
        const uint32_t clock = instance.Clock();
        instance.ChangePin(step.pin, step.status, 0, 3);
        instance.Process(8);
        ASSERT_EQ(instance.CountRequests(HOST_PIN_STATUS), 1u);
        EXPECT_EQ(instance.OutputStatus(kOutput), step.expected)
            << "pin " << step.pin << " status " << step.status;
        for (const vxhost::HostRequest& request : instance.Requests()) {
            if (request.opcode != HOST_PIN_STATUS) continue;
            EXPECT_EQ(request.index, kOutput);
            EXPECT_EQ(static_cast<uint32_t>(request.ptr), clock + 3);
        }
    }
}

TEST(Smoother, BlockSplitByAnEventKeepsTheSegment) {
    const std::vector<float> input = Noise(64, 4);
    SmootherRun plain({44100.0f, true, 64});
    const std::vector<float> reference = plain.Process(input, RateSample(2.0));

    // The event cuts the block into runs of 10 and 54 samples.
    SmootherRun run({44100.0f, true, 64});
    run.instance().ChangePin(kInput, STATUS_STREAMING, 0, 10);
    ExpectSamplesEq(run.Process(input, RateSample(2.0)), reference);
    EXPECT_EQ(run.instance().OutputStatus(kOutput), STATUS_STREAMING);
    const auto& requests = run.instance().Requests();
    // Searches from the end for the newest announcement, as the initial pin changes bring an
    // earlier one in the same block.
    const auto status = std::find_if(requests.rbegin(), requests.rend(),
                                     [](const auto& r) { return r.opcode == HOST_PIN_STATUS; });
    ASSERT_NE(status, requests.rend());
    // This is the instance's first block, so the event's offset of 10 is also its time on the
    // sample clock.
    EXPECT_EQ(status->ptr, 10);
}

TEST(Smoother, OutputDoesNotDependOnBlockSizes) {
    // Input steps and noise, with the rate sweeping through zero and negative stretches.
    const size_t n = 3000;
    std::vector<float> input = Noise(n, 5);
    std::vector<float> rate(n);
    for (size_t i = 0; i < n; ++i) {
        // The rate swings between -0.35 and 0.55, that is up to 5.5 V, so segments of many lengths
        // start, are interrupted by pass-through and resume.
        rate[i] = static_cast<float>(0.45 * std::sin(static_cast<double>(i) * 0.01) + 0.1);
        // The first 40 of every 400 samples hold still at 0.25, which puts flat stretches and
        // jumps between the noise.
        if (i % 400 < 40) input[i] = 0.25f;
    }
    SmootherRun whole({44100.0f, true, 4096});
    const std::vector<float> reference = whole.Process(input, rate);
    for (float s : reference) ASSERT_TRUE(vxtest::IsCleanSample(s));

    std::mt19937 generator(6);
    // Sizes stop at 300, the largest block of the runs below, so none of them gets cut down.
    std::uniform_int_distribution<int32_t> size(1, 300);
    std::vector<int32_t> random_blocks(64);
    for (int32_t& b : random_blocks) b = size(generator);

    for (const std::vector<int32_t>& blocks :
         std::vector<std::vector<int32_t>>{{1}, {21}, {64}, {300}, random_blocks}) {
        // The instance's maximum block differs from the reference's 4096 as well, so the output
        // may not depend on that either.
        SmootherRun run({44100.0f, true, 300});
        ExpectSamplesEq(run.Process(input, rate, blocks), reference);
    }
}

TEST(Smoother, SampleRateIsTakenAtOpen) {
    SmootherRun run({44100.0f, true, 512});
    Instance& instance = run.instance();
    // The new rate arrives after the run has opened, so the first pass must still use 44100 Hz.
    instance.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    std::vector<float> input(512, 1000.0f);
    input[0] = 1.0f;
    // 1 V: 50 steps at 44100 Hz, 109 at 96000 Hz.
    std::vector<float> out = run.Process(input, RateSample(1.0));
    EXPECT_LE(out[51], 1.0f);
    // 50 steps fill samples 0 to 50 and the next segment starts at 51, so 52 is the first to leave
    // 1.0. With 109 steps the same point moves to 111.
    EXPECT_GT(out[52], 1.5f);

    instance.Open();  // the next open takes the new rate and starts afresh
    out = run.Process(input, RateSample(1.0));
    // The first pass ended far above zero, so a 0 here shows that opening also resets the output
    // level.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_LE(out[110], 1.0f);
    EXPECT_GT(out[111], 1.5f);
}

TEST(Smoother, DescribesItselfAndItsThreePins) {
    auto library = vxtest::LoadModule("vx_smooth");
    const vxhost::ModuleIdentity identity = library->Identity();
    EXPECT_EQ(identity.name, "B-Smooth");
    EXPECT_EQ(identity.identifier, "Brennmoor Smoother");
    // Two line breaks make three lines; the version check below uses both, so the version is the
    // middle line, and the text ends without a break.
    EXPECT_EQ(std::count(identity.about.begin(), identity.about.end(), '\n'), 2);
    EXPECT_NE(identity.about.find("\nVersion 0.8\n"), std::string::npos);
    EXPECT_NE(identity.about.back(), '\n');

    const std::vector<vxhost::PinDescription> pins = library->Pins();
    // Stops the test on a wrong count, since the loop below indexes three pins.
    ASSERT_EQ(pins.size(), 3u);  // index 3 answered no
    const struct {
        const char* name;
        int32_t direction;
        const char* default_text;
    } expected[] = {
        {"Input", DIR_INPUT, "0"}, {"Smooth Rate", DIR_INPUT, "5"}, {"Output", DIR_OUTPUT, ""}};
    // The pin order must match kInput, kRate and kOutput, which the other tests use as indices.
    // The rate's default text is in volts, so "5" is the 5 V of the ramp tests.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].data_type, DT_FSAMPLE);
        EXPECT_EQ(pins[i].default_text, expected[i].default_text);
        EXPECT_EQ(pins[i].flags, 0);
    }
}

TEST(Smoother, AnswersQueueEmptyWithZero) {
    SmootherRun run;
    EXPECT_EQ(run.instance().Dispatch(DISPATCH_QUEUE_EMPTY), 0);
}

}  // namespace
