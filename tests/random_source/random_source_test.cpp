// B-Aleator driven through the host library, as the host drives it.
//
// The table and read positions are made predictable by the shared generator itself: opening
// an instance at clock 0 ends with its initial pin changes, which seed the generator from
// clock 0 and draw once. The next instance opened therefore fills its table from that point
// of the sequence, and its own initial pin changes put its read index where a draw after
// seeding 0 says. The tests replay the same generator to know both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "ModuleTest.h"
#include "RandomSource.h"
#include "SharedRandom.h"

namespace {

using vxhost::Instance;
using vxhost::InstanceOptions;

// Pin indices follow the module's own pin order, which DescribesItselfAndItsThreePins checks.
constexpr int32_t kGate = 0;
constexpr int32_t kOut = 1;
constexpr int32_t kMode = 2;
// Block size every instance here is opened with, so also the largest block Play may process at
// once.
constexpr int32_t kBlock = 1024;

constexpr float kHigh = 0.5f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The read index after a pin change at this sample clock.
uint16_t IndexAfterChangeAt(uint32_t clock) {
    // This reseeds the generator in the caller too. That does not disturb a running instance's
    // next index, because a pin change seeds again before it draws.
    SharedRandom::Seed(clock);
    return static_cast<uint16_t>(SharedRandom::Draw() + SharedRandom::kDrawMax);
}

// The table of an instance opened right after another instance was opened at clock 0.
const std::vector<float>& ExpectedTable() {
    // Built once, on the first call. The single discarded draw stands for the index drawn by the
    // previous instance's last initial pin change; without it every entry would be off by one
    // position in the sequence.
    static const std::vector<float> table = [] {
        std::vector<float> values(Module::kNoiseSize);
        SharedRandom::Seed(0);
        SharedRandom::Draw();
        for (float& v : values) v = Module::NoiseValue(SharedRandom::Draw());
        return values;
    }();
    return table;
}

// The mask wraps positions past the end, so callers can add offsets freely: Entry(65534 + 2) is
// Entry(0).
float Entry(uint32_t index) { return ExpectedTable()[index & 0xFFFFu]; }

class Aleator : public ::testing::Test {
protected:
    void SetUp() override {
        m_library = vxtest::LoadModule("B-Aleator");
        // Drains assertion reports left over from earlier tests, so that a test checking for
        // reports sees just its own.
        vxhost::TakeAssertionReports();
    }

    // Without a pin count the host holds all the pins; a count of 2 leaves Mode out. The marker
    // fill makes an output sample that the module never wrote recognizable.
    static InstanceOptions Options(std::optional<int32_t> pin_count = std::nullopt) {
        return InstanceOptions{44100.0f, kBlock, pin_count, 0, vxtest::MarkerNaN()};
    }

    // Opened at clock 0 with the given Mode item: its table is ExpectedTable() and its read
    // index IndexAfterChangeAt(0), whatever other instances did to the generator before.
    std::unique_ptr<Instance> OpenAleator(int32_t mode) {
        // Opening this throwaway instance delivers its initial pin changes at clock 0 and leaves
        // the generator one draw past seed 0, where ExpectedTable() starts filling. It has to come
        // before the real instance opens, or that table would depend on whichever test ran last.
        Instance warm_up(m_library, Options());
        warm_up.Open();
        warm_up.Close();
        auto instance = std::make_unique<Instance>(m_library, Options());
        // Set before Open so that the initial Mode change already installs the wanted function.
        instance->SetInitialValue(kMode, mode);
        instance->Open();
        return instance;
    }

    // Processes the gate samples in blocks of the given sizes (cycled); returns "Out".
    static std::vector<float> Play(Instance& instance, const std::vector<float>& gate,
                                   const std::vector<int32_t>& blocks = {kBlock}) {
        // Sizes in `blocks` must be from 1 to kBlock: a zero would never advance `done`, and a
        // larger one would overrun the pin buffers. The last block is cut to what remains, so 5000
        // samples in blocks of 1024 end with one of 904. A change queued before the call lands at
        // its offset in the first block.
        std::vector<float> out;
        size_t done = 0;
        for (size_t which = 0; done < gate.size(); ++which) {
            const size_t n =
                std::min(gate.size() - done, static_cast<size_t>(blocks[which % blocks.size()]));
            std::copy_n(gate.begin() + done, n, instance.Buffer(kGate));
            instance.Process(static_cast<int32_t>(n));
            // The module must leave its input buffer alone. The comparison is bytewise because NaN
            // gate samples are unequal to themselves, and because 0.0 and -0.0 would otherwise
            // pass as the same.
            EXPECT_TRUE(std::equal(gate.begin() + done, gate.begin() + done + n,
                                   instance.Buffer(kGate),
                                   [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; }));
            // Copied out after each block, since the next Process writes the same buffer from its
            // start again.
            const float* samples = instance.Buffer(kOut);
            out.insert(out.end(), samples, samples + n);
            done += n;
        }
        return out;
    }

    std::shared_ptr<vxhost::ModuleLibrary> m_library;
};

// Builds a gate from (count, value) stretches: {{3, kHigh}, {1, 0.0f}} gives three high samples
// and then a low one.
std::vector<float> Repeat(std::initializer_list<std::pair<size_t, float>> stretches) {
    std::vector<float> gate;
    for (const auto& [count, value] : stretches) gate.insert(gate.end(), count, value);
    return gate;
}

TEST_F(Aleator, NothingIsWrittenBeforeTheFirstModeChange) {
    // A host that holds only Gate and Out never delivers a Mode change.
    Instance instance(m_library, Options(2));
    // Taken before Open, so the comparison at the end also covers anything that opening might
    // install.
    const FactoryProcessEntry before = instance.ProcessEntry();
    instance.Open();
    EXPECT_EQ(instance.OutputStatus(kOut), STATUS_STREAMING);
    instance.ChangePin(kGate, STATUS_STREAMING, 0, 7);  // a Gate change installs nothing
    const std::vector<float> out = Play(instance, std::vector<float>(3 * kBlock, kHigh));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), vxtest::IsMarker));
    EXPECT_EQ(instance.ProcessEntry(), before);
    EXPECT_EQ(instance.CountRequests(HOST_PROCESS_CHANGED), 0u);
}

TEST_F(Aleator, ContinuousPlaysTheTableFromTheEntryAfterTheIndex) {
    auto instance = OpenAleator(Module::kModeContinuous);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    std::vector<float> gate(3 * kBlock);
    for (float& g : gate) g = any(generator);  // the gate is not read
    const std::vector<float> out = Play(*instance, gate);
    // The index is advanced before each read, so the first sample is the entry after it and the
    // entry at the index itself is heard last, after a full turn of the table.
    const uint16_t index = IndexAfterChangeAt(0);
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(out[k], Entry(index + 1 + static_cast<uint32_t>(k))) << "sample " << k;
    }
}

TEST_F(Aleator, GatedHoldsOneEntryPerHighStretchAndStepsOnLowSamples) {
    auto instance = OpenAleator(Module::kModeGated);
    // NaN, a tiny positive value and infinity count as high; 0.0, -0.0 and below as low.
    std::vector<float> gate =
        Repeat({{100, kHigh}, {3, 0.0f}, {5, kNaN}, {1, -0.0f}, {2, kHigh}, {1, -0.7f}});
    // These three fall inside the first high stretch, so if any of them counted as low it would
    // put a zero there and move the held entry.
    gate[10] = kNaN;
    gate[20] = 1e-38f;
    gate[30] = std::numeric_limits<float>::infinity();
    const std::vector<float> out = Play(*instance, gate);
    // Only low samples advance the index, and a high stretch repeats the entry it finds. Samples
    // 100 to 102 move it by three, so the NaN stretch holds index + 3; the single -0.0 at 108
    // moves it once more, so 109 and 110 hold index + 4.
    const uint16_t index = IndexAfterChangeAt(0);
    for (size_t k = 0; k < 100; ++k) ASSERT_EQ(out[k], Entry(index)) << "sample " << k;
    for (size_t k = 100; k < 103; ++k) EXPECT_EQ(out[k], 0.0f) << "sample " << k;
    for (size_t k = 103; k < 108; ++k) EXPECT_EQ(out[k], Entry(index + 3u)) << "sample " << k;
    EXPECT_EQ(out[108], 0.0f);
    EXPECT_EQ(out[109], Entry(index + 4u));
    EXPECT_EQ(out[110], Entry(index + 4u));
    EXPECT_EQ(out[111], 0.0f);
}

TEST_F(Aleator, MixedIsNoiseWhileHighAndSilenceWhileLow) {
    auto instance = OpenAleator(Module::kModeMixed);
    const std::vector<float> gate =
        Repeat({{3, kHigh}, {1, 0.0f}, {1, -0.0f}, {1, -1.0f}, {1, 0.0f}, {1, kNaN}, {1, 1e-38f}});
    const std::vector<float> out = Play(*instance, gate);
    // Here low samples do not advance the index, the reverse of gated mode: after three entries
    // and four silent samples, playback goes on with index + 4 rather than index + 8.
    const uint16_t index = IndexAfterChangeAt(0);
    const std::vector<float> expected = {
        Entry(index + 1u), Entry(index + 2u), Entry(index + 3u), 0.0f, 0.0f, 0.0f, 0.0f,
        Entry(index + 4u), Entry(index + 5u)};
    ASSERT_EQ(out.size(), expected.size());
    for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], expected[k]) << "sample " << k;
}

TEST_F(Aleator, ReadIndexWrapsFrom65535ToZero) {
    // A clock whose seed places the index at 65534, the highest position a draw gives.
    uint32_t clock = 1;
    while (IndexAfterChangeAt(clock) != 65534) ++clock;

    // All cases start from index 65534. Continuous and mixed step to 65535 on the first sample and
    // to 0 on the second. Gated steps on its two low samples, to 65535 and then 0, and so holds
    // entry 0 when the gate goes high.
    const struct {
        int32_t mode;
        std::vector<float> gate;
        std::vector<float> expected;
    } cases[] = {
        {Module::kModeContinuous, {kHigh, kHigh, kHigh}, {Entry(65535), Entry(0), Entry(1)}},
        {Module::kModeMixed, {kHigh, kHigh, kHigh}, {Entry(65535), Entry(0), Entry(1)}},
        {Module::kModeGated, {0.0f, 0.0f, kHigh}, {0.0f, 0.0f, Entry(0)}},
    };
    for (const auto& c : cases) {
        auto instance = OpenAleator(c.mode);
        // The clock is moved only after opening, so the table is still the one made at clock 0.
        // The Gate change then reseeds from the chosen clock and places the index without changing
        // the mode.
        instance->SetClock(clock);
        instance->ChangePin(kGate, STATUS_STEADY);
        const std::vector<float> out = Play(*instance, c.gate);
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k], c.expected[k]) << "mode " << c.mode << ", sample " << k;
        }
    }
}

// With the gate high throughout, what a running instance outputs from a fresh index on.
float HighGateOutput(int32_t mode, uint16_t index, uint32_t k) {
    // A high gate freezes the index in gated mode, so `k` plays no part there; the other modes
    // step once before each sample.
    return mode == Module::kModeGated ? Entry(index) : Entry(index + 1u + k);
}

TEST_F(Aleator, ModeChangesSwitchTheFunctionOnlyWhenItChanges) {
    auto instance = OpenAleator(Module::kModeGated);
    // The steps build on each other: each starts with the mode the previous one left playing, so
    // reordering them changes which ones switch. Items 3 and 0xFFFF name no mode and must keep the
    // current function, as must choosing the mode already playing.
    const struct {
        int32_t item;
        int32_t playing;  // the mode playing afterwards
        bool switches;
    } steps[] = {
        {3, Module::kModeGated, false},
        {1, Module::kModeGated, false},
        {2, Module::kModeMixed, true},
        {0, Module::kModeContinuous, true},
        {0xFFFF, Module::kModeContinuous, false},
        {1, Module::kModeGated, true},
        {0, Module::kModeContinuous, true},
        {2, Module::kModeMixed, true},
    };
    Play(*instance, std::vector<float>(32, kHigh));
    for (const auto& step : steps) {
        // Cleared on each step so that the count below covers this change alone.
        instance->ClearRequests();
        const FactoryProcessEntry before = instance->ProcessEntry();
        // Clock stamp of the change, 5 samples into the next block. After the 32 samples played
        // above, the first step's change is at 37 and the second's at 69.
        const uint32_t change_clock = instance->Clock() + 5;
        instance->ChangePin(kMode, STATUS_STEADY, step.item, 5);
        const std::vector<float> out = Play(*instance, std::vector<float>(32, kHigh));

        EXPECT_EQ(instance->CountRequests(HOST_PROCESS_CHANGED), step.switches ? 1u : 0u)
            << "item " << step.item;
        EXPECT_EQ(instance->ProcessEntry() != before, step.switches) << "item " << step.item;
        // The index moves on every change, known item or not.
        const uint16_t index = IndexAfterChangeAt(change_clock);
        // 27 is what remains of the 32-sample block from the change at offset 5 on.
        for (uint32_t k = 0; k < 27; ++k) {
            ASSERT_EQ(out[5 + k], HighGateOutput(step.playing, index, k))
                << "item " << step.item << ", sample " << 5 + k;
        }
    }
}

TEST_F(Aleator, GateChangeReplacesTheIndexAndKeepsTheFunction) {
    auto instance = OpenAleator(Module::kModeContinuous);
    instance->ClearRequests();
    const FactoryProcessEntry before = instance->ProcessEntry();
    // The instance is still at clock 0, so offset 10 is also the clock the generator is seeded
    // from.
    instance->ChangePin(kGate, STATUS_STREAMING, 0, 10);
    const std::vector<float> out = Play(*instance, std::vector<float>(64, kHigh));

    const uint16_t first = IndexAfterChangeAt(0);
    const uint16_t second = IndexAfterChangeAt(10);
    // The change takes effect exactly at its own sample: 0 to 9 continue from the first index, and
    // sample 10 is already the entry after the new one.
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(out[k], Entry(first + 1u + k));
    for (uint32_t k = 10; k < 64; ++k) EXPECT_EQ(out[k], Entry(second + 1u + (k - 10)));
    EXPECT_EQ(instance->ProcessEntry(), before);
    EXPECT_EQ(instance->CountRequests(HOST_PROCESS_CHANGED), 0u);
    ASSERT_EQ(instance->CountRequests(HOST_PIN_STATUS), 1u);
    for (const vxhost::HostRequest& request : instance->Requests()) {
        if (request.opcode != HOST_PIN_STATUS) continue;
        EXPECT_EQ(request.index, kOut);
        EXPECT_EQ(request.value, STATUS_STREAMING);
        // The status request carries the clock of the change that caused it, not the start of the
        // block.
        EXPECT_EQ(request.ptr, 10);
    }
}

// Without replaying the generator: two instances opened the same way, and changed at the same
// clocks, play the very same values.
TEST_F(Aleator, InstancesChangedAtTheSameClockPlayTheSameValues) {
    for (int32_t mode : {Module::kModeContinuous, Module::kModeGated, Module::kModeMixed}) {
        auto a = OpenAleator(mode);
        auto b = OpenAleator(mode);
        std::vector<float> gate(kBlock);
        // Repeats 7 low samples and 14 high ones, so that gated and mixed modes both play and
        // pause within each block.
        for (size_t k = 0; k < gate.size(); ++k) gate[k] = (k / 7) % 3 == 0 ? 0.0f : kHigh;
        for (int block = 0; block < 4; ++block) {
            // Both instances draw from one generator in turn, yet stay equal because each change
            // seeds from its own clock before drawing.
            a->ChangePin(kGate, STATUS_STREAMING, 0, 300);
            b->ChangePin(kGate, STATUS_STREAMING, 0, 300);
            const std::vector<float> from_a = Play(*a, gate);
            const std::vector<float> from_b = Play(*b, gate);
            ASSERT_EQ(from_a, from_b) << "mode " << mode << ", block " << block;
        }
    }
}

TEST_F(Aleator, OutputDoesNotDependOnBlockSizes) {
    std::mt19937 generator(2);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<float> gate(5000);
    float level = kHigh;
    for (float& g : gate) {
        const int p = pick(generator);
        // One sample in ten on average toggles the level, one is NaN and one is -0.25; the others
        // repeat the current level. Stretches of varying length thus cross the block boundaries.
        // The fixed seeds make a failure repeatable.
        if (p == 0) level = level > 0.0f ? 0.0f : kHigh;
        g = p == 1 ? kNaN : (p == 2 ? -0.25f : level);
    }
    std::uniform_int_distribution<int32_t> size(1, 300);
    std::vector<int32_t> random_blocks(64);
    for (int32_t& b : random_blocks) b = size(generator);

    for (int32_t mode : {Module::kModeContinuous, Module::kModeGated, Module::kModeMixed}) {
        auto whole = OpenAleator(mode);
        const std::vector<float> reference = Play(*whole, gate);
        // Besides the range, this rules out NaN markers of unwritten samples, which would make the
        // vector comparison below fail even for identical playback.
        for (float s : reference) ASSERT_TRUE(s >= -0.5f && s <= 0.5f) << s;
        for (const std::vector<int32_t>& blocks :
             std::vector<std::vector<int32_t>>{{1}, {21}, {64}, {300}, random_blocks}) {
            auto split = OpenAleator(mode);
            ASSERT_EQ(Play(*split, gate, blocks), reference)
                << "mode " << mode << ", first block " << blocks[0];
        }
    }
}

TEST_F(Aleator, TableIsCenteredAndWithinPlusMinusHalf) {
    // Continuous playback of 65536 samples reads every entry once.
    auto instance = OpenAleator(Module::kModeContinuous);
    // The gate can be silent because continuous mode ignores it. Playback starts somewhere inside
    // the table and wraps, which does not matter for sums and extremes.
    const std::vector<float> table = Play(*instance, std::vector<float>(Module::kNoiseSize, 0.0f));
    double sum = 0.0;
    double squares = 0.0;
    for (float v : table) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double mean = sum / table.size();
    const double variance = squares / table.size() - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.005);
    EXPECT_NEAR(variance, 1.0 / 12.0, 0.002);  // uniform over a unit interval
    EXPECT_EQ(*std::min_element(table.begin(), table.end()) >= -0.5f, true);
    EXPECT_EQ(*std::max_element(table.begin(), table.end()) <= 0.5f, true);
    // The extremes must also come close to the limits, so a table squeezed into a narrower range
    // fails. A uniform one has about 65 of its 65536 entries below -0.499.
    EXPECT_LT(*std::min_element(table.begin(), table.end()), -0.499f);
    EXPECT_GT(*std::max_element(table.begin(), table.end()), 0.499f);
}

TEST_F(Aleator, ReportsTheUnsupportedSingleModuleRequests) {
    auto instance = OpenAleator(Module::kModeGated);
    instance->ChangePin(kMode, STATUS_STEADY, 2, 3);
    Play(*instance, std::vector<float>(kBlock, kHigh));
    EXPECT_TRUE(vxhost::TakeAssertionReports().empty());  // a host keeping its promises

    PinEvent event{instance->Clock(), EVENT_PIN_CHANGE, STATUS_STEADY, 0, kGate, nullptr};
    for (int32_t opcode : {DISPATCH_INSERT_EVENT, DISPATCH_QUEUE_EMPTY}) {
        EXPECT_EQ(instance->Dispatch(opcode, 0, 0, &event), 0) << "opcode " << opcode;
        // Taking the reports also empties the list, so the second opcode is again expected to
        // leave exactly one.
        const std::vector<vxhost::AssertionReport> reports = vxhost::TakeAssertionReports();
        ASSERT_EQ(reports.size(), 1u) << "opcode " << opcode;
        EXPECT_EQ(reports[0].source, "VXModule_base");
        EXPECT_EQ(reports[0].text, "false");
    }
}

TEST_F(Aleator, DescribesItselfAndItsThreePins) {
    for (int32_t index : {0, 1, -1}) {
        ModuleInfo info{};
        EXPECT_EQ(m_library->get_properties(index, &info), index == 0 ? 1 : 0);
        // The flags are filled in even for an index that is refused with 0; `info` starts zeroed,
        // so the value can only come from the call.
        EXPECT_EQ(info.flags, 0x820) << "index " << index;
    }
    const vxhost::ModuleIdentity identity = m_library->Identity();
    EXPECT_EQ(identity.name, "B-Aleator");
    EXPECT_EQ(identity.identifier, "Brennmoor VX Aleator");
    // Two line breaks make three lines, with the version as the middle one.
    EXPECT_EQ(std::count(identity.about.begin(), identity.about.end(), '\n'), 2);
    EXPECT_NE(identity.about.find("\nVersion 1.5\n"), std::string::npos);

    EXPECT_EQ(m_library->make_module(0, 2, nullptr, 0), nullptr);
    EXPECT_EQ(m_library->make_module(1, 1, nullptr, 0), nullptr);

    const std::vector<vxhost::PinDescription> pins = m_library->Pins();
    // Must stop the test on a mismatch, because the loop below indexes `expected` by the number of
    // pins found.
    ASSERT_EQ(pins.size(), 3u);
    // In pin index order. The position of a name in the list text is its Mode item value, so the
    // default "0" selects Continuous.
    const struct {
        const char* name;
        int32_t direction;
        int32_t data_type;
        const char* default_text;
        const char* list_text;
    } expected[] = {
        {"Gate", DIR_INPUT, DT_FSAMPLE, "0", ""},
        {"Out", DIR_OUTPUT, DT_FSAMPLE, "", ""},
        {"Mode", DIR_INPUT, DT_LIST, "0", "Continuous,Gated,Mixed"},
    };
    for (size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].data_type, expected[i].data_type);
        EXPECT_EQ(pins[i].default_text, expected[i].default_text);
        EXPECT_EQ(pins[i].list_text, expected[i].list_text);
        EXPECT_EQ(pins[i].flags, 0);
    }
}

}  // namespace
