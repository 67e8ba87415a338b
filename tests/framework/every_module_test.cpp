// What the framework guarantees every module, checked on the four deliverables: a process
// call before open does nothing, and any sample rate a host sends is taken inside the
// accepted range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ModuleTest.h"
#include "vx/vx_abi.h"

namespace {

using vxhost::Generation;
using vxhost::Instance;

constexpr const char* kDeliverables[] = {"contour", "ladder", "B-Aleator", "vx_smooth"};

class EveryModule : public ::testing::TestWithParam<const char*> {
protected:
    std::shared_ptr<vxhost::ModuleLibrary> library = vxtest::LoadModule(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Framework, EveryModule, ::testing::ValuesIn(kDeliverables),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name == "B-Aleator" ? std::string("B_Aleator") : name;
                         });

// The process entry called as a host outside the contract would, on a created object that
// was never opened: nothing is written and nothing breaks.
TEST_P(EveryModule, ProcessBeforeOpenDoesNothing) {
    vxhost::InstanceOptions options;
    options.block_size = 64;
    Instance instance(library, options);
    for (const auto& pin : instance.Pins()) {
        if (pin.index < instance.PinCount()) instance.Fill(pin.index, vxtest::MarkerNaN());
    }
    for (int32_t count : {64, 1, 0}) {
        if (instance.GetGeneration() == Generation::kFactory) {
            instance.ProcessEntry()(instance.Object(), 0, count);
        } else {
            ModuleDescriptor* d = instance.Descriptor();
            reinterpret_cast<ModuleDescriptorSingle*>(d)->process_entry(d, 0, count);
        }
    }
    for (const auto& pin : instance.Pins()) {
        if (pin.index >= instance.PinCount() || !pin.IsSample()) continue;
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(vxtest::IsMarker(instance.Buffer(pin.index)[i])) << pin.name << " " << i;
        }
    }
    // And the object still opens and runs normally afterwards.
    instance.Open();
    instance.Process(64);
}

// Rates a host should never send: not a number, infinite, zero, negative, far too high or
// too low. The module opens and runs promptly and gives clean output (the rate it works at
// is checked on the test module, framework_test.cpp).
TEST_P(EveryModule, AbsurdSampleRatesAreTakenInsideTheAcceptedRange) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float rate :
         {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f, -48000.0f, 1e30f, 1e-3f}) {
        SCOPED_TRACE(testing::Message() << "rate sent " << rate);
        vxhost::InstanceOptions options;
        options.sample_rate = rate;
        options.block_size = 256;
        options.output_fill = vxtest::MarkerNaN();
        Instance instance(library, options);
        instance.Open();
        for (int block = 0; block < 4; ++block) {
            for (const auto& pin : instance.Pins()) {
                if (pin.index < instance.PinCount() && !pin.IsOutput() && pin.IsSample()) {
                    float* in = instance.Buffer(pin.index);
                    for (int i = 0; i < 256; ++i) {
                        in[i] = 0.3f * std::sin(0.05f * static_cast<float>(i + 256 * block));
                    }
                }
            }
            instance.Process(256);
            for (const auto& pin : instance.Pins()) {
                if (pin.index >= instance.PinCount() || !pin.IsOutput() || !pin.IsSample())
                    continue;
                for (int i = 0; i < 256; ++i) {
                    const float y = instance.Buffer(pin.index)[i];
                    ASSERT_TRUE(vxtest::IsCleanSample(y)) << pin.name << " " << i << " " << y;
                }
            }
        }
    }
}

}  // namespace
