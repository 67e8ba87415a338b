// The bridge's real-time runner against the host library's Instance: the same schedule of pin
// changes must give the same output, block after block, in both generations. The test module's
// Mode pin switches between a process function that writes +clock and one that writes -clock,
// so the output shows where every change took effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ModuleRunner.h"
#include "ModuleTest.h"

namespace {

constexpr int32_t kOut = 1;
constexpr int32_t kMode = 2;
constexpr int32_t kBlock = 64;

class RunnerAgainstInstance : public ::testing::TestWithParam<std::string> {};

TEST_P(RunnerAgainstInstance, SameChangesGiveTheSameOutput) {
    auto library = vxtest::LoadModule(GetParam());
    vxlv2::ModuleRunner runner(library, 44100.0f, kBlock);
    vxhost::InstanceOptions options;
    options.sample_rate = 44100.0f;
    options.block_size = kBlock;
    options.output_fill = vxtest::MarkerNaN();
    vxhost::Instance instance(library, options);
    instance.Open();

    // Bursts of changes, many of them blocks ahead and out of order, so the runner's queue
    // fills, drains and wraps around its capacity of 256; `waiting` keeps the time stamps not
    // yet due so no burst overfills it.
    std::mt19937 random(7);
    std::vector<uint32_t> waiting;
    uint32_t clock = 0;
    for (int block = 0; block < 300; ++block) {
        const int32_t frames = 1 + static_cast<int32_t>(random() % kBlock);
        const auto burst = static_cast<int32_t>(random() % 60);
        for (int32_t i = 0; i < burst && waiting.size() < 240; ++i) {
            const auto offset = static_cast<uint32_t>(random() % (3 * kBlock));
            const int32_t mode = static_cast<int32_t>(random() % 2);
            ASSERT_TRUE(runner.ChangePin(kMode, STATUS_STEADY, mode, offset));
            instance.ChangePin(kMode, STATUS_STEADY, mode, offset);
            waiting.push_back(clock + offset);
        }
        clock += static_cast<uint32_t>(frames);
        std::erase_if(waiting, [clock](uint32_t stamp) { return stamp < clock; });
        runner.Process(frames);
        instance.Process(frames);
        for (int32_t s = 0; s < frames; ++s) {
            ASSERT_EQ(runner.Buffer(kOut)[s], instance.Buffer(kOut)[s])
                << "block " << block << ", sample " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RunnerAgainstInstance,
                         ::testing::Values("test_module_factory", "test_module_single"));

}  // namespace
