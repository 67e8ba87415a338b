// Finite input never gives non-finite or runaway output, for the envelope follower, the
// smoother and the random source at every setting and rate (the ladder, whose loop can run
// away, has its own grid in tests/ladder_filter/stability_test.cpp); and a bad input sample's
// trace ends by itself in both framework generations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ModuleTest.h"

namespace {

using vxhost::Instance;

// A sample input that is a setting, and the range (sample units) it is swept over.
struct Setting {
    const char* pin;
    float low, high;
};

struct ModuleCase {
    const char* deliverable;
    const char* signal;             // the audio input, fed loud noise
    std::vector<Setting> settings;  // jump to random values in their ranges
};

// Ranges as wide as the LV2 ports tables give them, and then some.
const ModuleCase kCases[] = {
    // Denoise 0 to 10 V, Width 0.1 to 100 ms, Nopump 0 to 1000 ms.
    {"contour",
     "In",
     {{"Denoise", 0.0f, 1.0f}, {"Width ms", 0.01f, 10.0f}, {"Nopump ms", 0.0f, 100.0f}}},
    // Smooth Rate -5 to 10 V, and beyond.
    {"vx_smooth", "Input", {{"Smooth Rate", -1.0f, 1.5f}}},
    {"B-Aleator", "Gate", {}},
};

constexpr float kRates[] = {1000.0f, 44100.0f, 96000.0f, 768000.0f};
constexpr int kBlock = 256;

std::string Name(const testing::TestParamInfo<ModuleCase>& info) {
    std::string name = info.param.deliverable;
    return name == "B-Aleator" ? "B_Aleator" : name;
}

class BoundedOutput : public testing::TestWithParam<ModuleCase> {
protected:
    std::shared_ptr<vxhost::ModuleLibrary> library = vxtest::LoadModule(GetParam().deliverable);

    // Every combination of the list pins' items.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> ListCombinations() const {
        std::vector<std::vector<std::pair<int32_t, int32_t>>> combos{{}};
        for (const vxhost::PinDescription& pin : library->Pins()) {
            if (!pin.IsList()) continue;
            std::vector<std::vector<std::pair<int32_t, int32_t>>> next;
            for (const auto& combo : combos) {
                for (const vxhost::ListItem& item : pin.items) {
                    next.push_back(combo);
                    next.back().emplace_back(pin.index, item.value);
                }
            }
            combos = next;
        }
        return combos;
    }

    std::unique_ptr<Instance> Open(float rate,
                                   const std::vector<std::pair<int32_t, int32_t>>& items) {
        vxhost::InstanceOptions options;
        options.sample_rate = rate;
        options.block_size = kBlock;
        options.output_fill = vxtest::MarkerNaN();
        auto instance = std::make_unique<Instance>(library, options);
        for (const auto& [pin, value] : items) instance->SetInitialValue(pin, value);
        for (const vxhost::PinDescription& pin : library->Pins()) {
            if (!pin.IsOutput() && pin.IsSample())
                instance->SetInitialStatus(pin.index, STATUS_STREAMING);
        }
        instance->Open();
        return instance;
    }

    int32_t Pin(const Instance& instance, const char* name) const {
        const int32_t pin = instance.FindPin(name);
        EXPECT_GE(pin, 0) << name;
        return pin;
    }
};

INSTANTIATE_TEST_SUITE_P(Modules, BoundedOutput, testing::ValuesIn(kCases), Name);

// Loud noise (+-1.0) on the signal, now and then a stretch of silence, settings at their ends
// and at random values that jump every 1000 samples: every output sample is a clean number
// (finite, not subnormal) within +-20.0.
TEST_P(BoundedOutput, FiniteInputGivesCleanBoundedOutputAtEverySetting) {
    const ModuleCase& c = GetParam();
    const auto combinations = ListCombinations();
    for (size_t combination = 0; combination < combinations.size(); ++combination) {
        const auto& items = combinations[combination];
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message()
                         << "rate " << rate << " list combination " << combination);
            auto instance = Open(rate, items);
            std::mt19937 rng(static_cast<unsigned>(rate));
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const int32_t signal = Pin(*instance, c.signal);
            const int frames = static_cast<int>(std::min(rate / 2, 24000.0f));
            int jump = 0;
            for (int done = 0; done < frames; done += kBlock) {
                for (int i = 0; i < kBlock; ++i, ++jump) {
                    const int at = done + i;
                    const bool silent = (at / 3000) % 3 == 2;
                    instance->Buffer(signal)[i] = silent ? 0.0f : 2.0f * unit(rng) - 1.0f;
                    if (jump % 1000 == 0) {
                        // The first two stretches hold each setting at its ends.
                        for (const Setting& s : c.settings) {
                            const float u = jump == 0 ? 0.0f : jump == 1000 ? 1.0f : unit(rng);
                            instance->Buffer(Pin(*instance, s.pin))[i] =
                                s.low + (s.high - s.low) * u;
                        }
                    } else {
                        for (const Setting& s : c.settings) {
                            float* b = instance->Buffer(Pin(*instance, s.pin));
                            b[i] = i > 0 ? b[i - 1] : b[kBlock - 1];
                        }
                    }
                }
                instance->Process(kBlock);
                for (const vxhost::PinDescription& pin : instance->Pins()) {
                    if (!pin.IsOutput() || !pin.IsSample()) continue;
                    for (int i = 0; i < kBlock; ++i) {
                        const float y = instance->Buffer(pin.index)[i];
                        ASSERT_TRUE(vxtest::IsCleanSample(y) && std::fabs(y) <= 20.0f)
                            << pin.name << " sample " << done + i << ": " << y;
                    }
                }
            }
        }
    }
}

// One NaN or infinity on the signal: what it spoils of the output ends by itself (within the
// window or the segment it falls in), and the output is clean from then on.
TEST_P(BoundedOutput, ABadInputSampleLeavesNoLastingTrace) {
    const ModuleCase& c = GetParam();
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        SCOPED_TRACE(testing::Message() << "bad sample " << bad);
        auto instance = Open(48000.0f, {});
        const int32_t signal = Pin(*instance, c.signal);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        constexpr int kBadAt = 1000;
        constexpr int kFrames = 48000;
        int last_bad = -1;
        for (int done = 0; done < kFrames; done += kBlock) {
            for (int i = 0; i < kBlock; ++i) {
                instance->Buffer(signal)[i] = done + i == kBadAt ? bad : noise(rng);
            }
            instance->Process(kBlock);
            for (const vxhost::PinDescription& pin : instance->Pins()) {
                if (!pin.IsOutput() || !pin.IsSample()) continue;
                for (int i = 0; i < kBlock; ++i) {
                    if (!vxtest::IsCleanSample(instance->Buffer(pin.index)[i])) last_bad = done + i;
                }
            }
        }
        // The default window (1 ms) and preroll, or the smoother's segment, end well within
        // a tenth of a second.
        EXPECT_LT(last_bad, kBadAt + 4800);
    }
}

}  // namespace
