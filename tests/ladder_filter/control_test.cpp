// The ladder filter's control side: identity, pins, kernel choice, resets, silence and sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LadderHarness.h"

namespace laddertest {
namespace {

TEST(LadderIdentity, DescribesItselfForIndexZeroOnly) {
    const auto& library = Library();
    ModuleInfo info{};
    ASSERT_EQ(library->get_properties(0, &info), 1);
    EXPECT_STREQ(info.name, "TQ LP Filter 3");
    EXPECT_STREQ(info.identifier, "TQ LP Filter 3");
    EXPECT_EQ(info.flags, 2230);
    const std::string about = info.about;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(about.rfind("TQ LP Filter 3\n", 0), 0u);
    const std::string pins =
        "2, 3, 4 or 5 pole Stilson/Smith Moog with selectable resonance tap point\n"
        "\n"
        " * Pitch: 0-10V (2 - 10.5V) \n"
        " * Resonance: 0 - 10 V\n"
        " * Zing (F->Q): 0.1V -50V (10V default) {Expert Pin}\n"
        " * Filter Tap: 2-5 stages\n"
        " * Q Tap: 2-5 stages\n"
        " * Emulate: Analog or Digital \n"
        " * Variant: Clear or Fuzzy {Expert Pin}\n"
        " * Type: LP (Low pass), HP (High Pass)\n";
    ASSERT_GE(about.size(), pins.size());
    // The pin summary has to be the very end of the text, so it is compared as a suffix.
    EXPECT_EQ(about.substr(about.size() - pins.size()), pins);
    // Name, credit, blank, permission, blank, source, then the summary.
    std::vector<std::string> lines;
    // Collects only lines that end in a newline; text after the last one would be dropped. The
    // blank lines are kept as empty strings, which the checks below rely on.
    for (size_t at = 0, nl; (nl = about.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(about.substr(at, nl - at));
    }
    ASSERT_GE(lines.size(), 7u);
    EXPECT_FALSE(lines[1].empty());
    EXPECT_TRUE(lines[2].empty());
    EXPECT_FALSE(lines[3].empty());
    EXPECT_TRUE(lines[4].empty());
    EXPECT_FALSE(lines[5].empty());
    EXPECT_EQ(lines[6].rfind("2, 3, 4 or 5 pole", 0), 0u);

    ModuleInfo other{};
    EXPECT_EQ(library->get_properties(1, &other), 0);
    EXPECT_EQ(library->make_module(0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(library->make_module(1, 1, nullptr, 0), nullptr);
}

TEST(LadderIdentity, DescribesElevenPins) {
    struct Expected {
        const char* name;
        int32_t direction, type;
        const char* default_text;
        const char* list_text;
    };
    const Expected expected[] = {
        {"Signal", DIR_INPUT, DT_FSAMPLE, "0", ""},
        {"Pitch", DIR_INPUT, DT_FSAMPLE, "5", ""},
        {"Resonance", DIR_INPUT, DT_FSAMPLE, "5", ""},
        {"(Zing)", DIR_INPUT, DT_FSAMPLE, "10", "5,15,5,15"},
        {"Type", DIR_INPUT, DT_LIST, "0", "LP=0, HP=1"},
        {"Filter Tap", DIR_INPUT, DT_LIST, "3", "2 = 0, 3 = 1, 4 =2, 5 = 3, X = 4"},
        {"Q Tap", DIR_INPUT, DT_LIST, "3", "2 = 0, 3 = 1, 4 =2, 5 = 3"},
        {"Emulate", DIR_INPUT, DT_LIST, "1", "Analog = 0, Digital = 1"},
        {"(Version)", DIR_INPUT, DT_LIST, "0", "Clear = 0, Furry = 1"},
        {"Bass Boost", DIR_INPUT, DT_LIST, "2", "None = 0, Low = 1, Default = 2, Extra = 3"},
        {"Output", DIR_OUTPUT, DT_FSAMPLE, "", ""},
    };
    const auto pins = Library()->Pins();
    ASSERT_EQ(pins.size(), 11u);
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].data_type, expected[i].type);
        EXPECT_EQ(pins[i].default_text, expected[i].default_text);
        EXPECT_EQ(pins[i].list_text, expected[i].list_text);
        EXPECT_EQ(pins[i].flags, 0);
    }
    auto inst = Make(Settings{});
    PinInfo info{};
    // Index 11 is one past the last pin. The record starts zeroed, so a name that is still null
    // shows that the refused query did not fill it in.
    EXPECT_EQ(inst->Dispatch(DISPATCH_PIN_INFO, 11, 0, &info), 0);
    EXPECT_EQ(info.name, nullptr);
}

TEST(LadderIdentity, LoadTimeCutoffLimitsAreExact) {
    // The limits are compared for equality, not nearness. The decimals are exact float values:
    // 15090.5693359375 is 15090 + 583/1024.
    EXPECT_EQ(ladder::kMinCutoffHz, 55.0f);
    EXPECT_EQ(ladder::kMaxCutoffHz, 21341.28125f);
    EXPECT_EQ(ladder::kAltMaxCutoffHz, 15090.5693359375f);
}

// Inverts key = 8 * filter tap + 2 * q tap + emulate. Key 31 gives filter tap 3, q tap 3 and
// emulate 1, which are the defaults; key 38 gives 4, 3 and 0. Settings outside the key keep their
// defaults.
Settings FromKey(int key, int16_t version = 0) {
    Settings s;
    s.emulate = static_cast<int16_t>(key % 2);
    s.filter_tap = static_cast<int16_t>(key / 8);
    s.q_tap = static_cast<int16_t>((key % 8) / 2);
    s.version = version;
    return s;
}

TEST(LadderSelection, EveryKeyGetsItsRowsGain) {
    // Indexed by key, eight keys to a filter tap, with each pair holding analog then digital. Keys
    // 38 and 39 (X with q tap 5) repeat the gains of keys 30 and 31.
    const float gains[40] = {0.65f, 0.5f,    0.65f, 0.5f,    0.65f,  0.5f,    0.65f, 0.5f,
                             0.35f, 0.25f,   0.35f, 0.25f,   0.3f,   0.25f,   0.25f, 0.25f,
                             0.15f, 0.12f,   0.15f, 0.125f,  0.14f,  0.125f,  0.14f, 0.12f,
                             0.08f, 0.06f,   0.08f, 0.06f,   0.08f,  0.06f,   0.08f, 0.06f,
                             -0.1f, -0.075f, -0.2f, -0.095f, -0.12f, -0.055f, 0.08f, 0.06f};
    for (int key = 0; key < 40; ++key) {
        auto inst = Make(FromKey(key));
        EXPECT_EQ(State(*inst).m_output_gain, gains[key]) << "key " << key;
    }
}

TEST(LadderSelection, SameKernelWhereTheTableSaysSo) {
    struct Case {
        const char* what;
        Settings a, b;
        bool same;
    };
    Settings x_q5 = FromKey(39), five_q5 = FromKey(31);
    Settings x_q5_analog = FromKey(38), five_q5_analog = FromKey(30);
    Settings negative = FromKey(0);
    negative.filter_tap = -1;  // key -8
    Settings beyond = FromKey(0);
    beyond.filter_tap = 5;  // key 40
    // Each case builds two instances and compares their process entries, so "same" means the very
    // same function and not merely equal output. Keys outside 0 to 39 are expected to fall back to
    // the row of key 0 while the version still counts.
    const Case cases[] = {
        {"defaults are F5-Q5-digital-clear", Settings{}, FromKey(31), true},
        {"X with q tap 5 runs the five-stage digital kernel", x_q5, five_q5, true},
        {"X with q tap 5 runs the five-stage analog kernel", x_q5_analog, five_q5_analog, true},
        {"X with q tap 2 has its own kernel", FromKey(32), FromKey(24), false},
        {"version 7 is furry", FromKey(31, 7), FromKey(31, 1), true},
        {"furry differs from clear", FromKey(31, 1), FromKey(31, 0), false},
        {"key -8 runs F2-Q2-analog", negative, FromKey(0), true},
        {"key 40 runs F2-Q2-analog", beyond, FromKey(0), true},
        {"key -8 keeps the version",
         [&] {
             Settings s = negative;
             s.version = 1;
             return s;
         }(),
         FromKey(0, 1), true},
    };
    for (const Case& c : cases) {
        auto a = Make(c.a);
        auto b = Make(c.b);
        EXPECT_EQ(a->ProcessEntry() == b->ProcessEntry(), c.same) << c.what;
        // Different kernels may well have equal gains, so the gain is compared only where the
        // kernel is shared.
        if (c.same) {
            EXPECT_EQ(State(*a).m_output_gain, State(*b).m_output_gain) << c.what;
        }
    }
    // All 76 kernels are distinct functions.
    std::vector<FactoryProcessEntry> entries;
    // Keys 38 and 39 are left out because they run the kernels of 30 and 31, so 38 keys in two
    // versions give 76. The instances are gone after each statement, but Library() keeps the
    // module loaded and its function addresses distinct.
    for (int key = 0; key < 38; ++key) {
        for (int16_t version : {0, 1})
            entries.push_back(Make(FromKey(key, version))->ProcessEntry());
    }
    // std::unique drops only neighbouring duplicates, so the entries must be sorted first.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::unique(entries.begin(), entries.end()) - entries.begin(), 76);
}

TEST(LadderSelection, HostHearsOnlyOfRealKernelChanges) {
    auto inst = Make(Settings{});
    // Runs once before the first ClearRequests, so that requests caused by opening are not counted
    // in the first step.
    inst->Process(64);
    struct Step {
        int32_t pin, value;
        size_t changes;
    };
    // The steps build on each other, so their order matters. Version 2 follows version 1 and
    // changes nothing, since both mean furry; going back to 0 then swaps the kernel. The second
    // filter tap 2 repeats the value already set. Type, bass boost and pitch take no part in the
    // choice of kernel.
    const Step steps[] = {
        {kType, 1, 0},    {kBassBoost, 3, 0}, {kVersion, 1, 1},   {kVersion, 2, 0},
        {kVersion, 0, 1}, {kFilterTap, 2, 1}, {kFilterTap, 2, 0}, {kPitch, 0, 0},
    };
    for (const Step& step : steps) {
        inst->ClearRequests();
        inst->ChangePin(step.pin, step.pin == kPitch ? STATUS_STREAMING : STATUS_STEADY,
                        step.value);
        inst->Process(64);
        EXPECT_EQ(inst->CountRequests(HOST_PROCESS_CHANGED), step.changes) << "pin " << step.pin;
        // Every pin change re-sends the output's status, the Signal's.
        EXPECT_EQ(inst->CountRequests(HOST_PIN_STATUS), 1u);
        EXPECT_EQ(inst->OutputStatus(kOutput), STATUS_STREAMING);
    }
}

// Kernel-visible state, for twin comparisons.
void CopyKernelState(const LadderFilter& from, LadderFilter& to) {
    // Buffer pointers, the output gain and the bass constants are not copied, because the twin has
    // them from its own settings. A field that a kernel carries from one run to the next must be
    // added here, or the exact comparisons between twins stop being meaningful.
    std::memcpy(to.m_stage, from.m_stage, sizeof to.m_stage);
    to.m_feedback = from.m_feedback;
    to.m_cutoff_coef = from.m_cutoff_coef;
    to.m_coef_a = from.m_coef_a;
    to.m_coef_b = from.m_coef_b;
    to.m_coef_c = from.m_coef_c;
    to.m_res_gain = from.m_res_gain;
    to.m_last_pitch = from.m_last_pitch;
    to.m_last_resonance = from.m_last_resonance;
    to.m_reset = from.m_reset;
    to.m_two_over_rate = from.m_two_over_rate;
    to.m_overload_count = from.m_overload_count;
}

void FillNoise(vxhost::Instance& inst, unsigned seed, float level = 0.5f) {
    // The same seed yields the same samples, which lets two instances be fed identical input. The
    // whole block is filled, even if the test then processes less of it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-level, level);
    float* in = inst.Buffer(kSignal);
    for (int i = 0; i < inst.Options().block_size; ++i) in[i] = noise(rng);
}

std::vector<float> Output(vxhost::Instance& inst, int n) {
    const float* out = inst.Buffer(kOutput);
    // Returns a copy, so the result survives later runs that overwrite the buffer.
    return std::vector<float>(out, out + n);
}

TEST(LadderResets, VersionSwapKeepsTheLadderWhileTapChangesResetIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> changes;  // pin, value; all at offset 0
        Settings after;                                    // settings the twin runs
        bool reset;
        float feedback_scale;
    };
    Settings furry;
    furry.version = 1;
    Settings tap4;
    tap4.filter_tap = 2;
    Settings analog;
    analog.emulate = 0;
    // Moving the tap away and back ends with the original settings and kernel, yet counts as two
    // resets, hence 0.04. X with q tap 5 also resets although the kernel stays the same: the reset
    // follows the tap change, not the kernel change.
    const Case cases[] = {
        {"version", {{kVersion, 1}}, furry, false, 1.0f},
        {"filter tap", {{kFilterTap, 2}}, tap4, true, 0.2f},
        {"emulate", {{kEmulate, 0}}, analog, true, 0.2f},
        {"filter tap there and back", {{kFilterTap, 2}, {kFilterTap, 3}}, Settings{}, true, 0.04f},
        {"X with q tap 5, same kernel",
         {{kFilterTap, 4}},
         [] {
             Settings s;
             s.filter_tap = 4;
             return s;
         }(),
         true,
         0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One instance runs a block, takes the change and runs on. The twin is opened with the
        // final settings and handed the state the change should leave, so equal output in the next
        // block proves what was kept and what was cleared.
        auto a = Make(Settings{}, Options(64));
        auto twin = Make(c.after, Options(64));
        FillNoise(*a, 1);
        a->Process(64);
        // Serves only as storage for a snapshot of the state; it has no host and is never run.
        auto saved = std::make_unique<LadderFilter>(nullptr, 0);
        CopyKernelState(State(*a), *saved);
        const LadderFilter& before = *saved;
        // The twin starts from what the change should leave.
        CopyKernelState(before, State(*twin));
        if (c.reset) {
            for (float& s : State(*twin).m_stage) s = 0.0f;
            float fb = before.m_feedback;
            // Turns the scale into a number of multiplications: 0.2 gives one, 0.04 gives two.
            // Repeating 0.2f matters because a single product with 0.04f may round differently and
            // the outputs are compared exactly. The bound 0.99 leaves room for rounding in f
            // itself.
            for (float f = c.feedback_scale; f < 0.99f; f *= 5.0f) fb *= 0.2f;
            State(*twin).m_feedback = fb;
            State(*twin).m_reset = true;
        }
        for (auto [pin, value] : c.changes) a->ChangePin(pin, STATUS_STEADY, value);
        FillNoise(*a, 2);
        FillNoise(*twin, 2);
        a->Process(64);
        twin->Process(64);
        EXPECT_EQ(Output(*a, 64), Output(*twin, 64));
        EXPECT_EQ(a->ProcessEntry(), twin->ProcessEntry());
    }
}

TEST(LadderSilence, ZerosFromTheChangeThenSleepAfterOneBlock) {
    constexpr int kBlock = 256;
    auto inst = Make(Settings{}, Options(kBlock));
    FillNoise(*inst, 3);
    inst->Process(kBlock);
    inst->ClearRequests();
    // The signal stops at offset 10 of a 256-sample block, so samples 0 to 9 are still filtered
    // and 246 silent ones follow.
    inst->ChangePin(kSignal, STATUS_STEADY, 0, 10);
    inst->Process(kBlock);  // 246 silent samples
    const auto out = Output(*inst, kBlock);
    for (int i = 10; i < kBlock; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // The last sample before the change is not zero, so the silence did not start early.
    EXPECT_NE(out[9], 0.0f);
    EXPECT_EQ(inst->OutputStatus(kOutput), STATUS_STEADY);
    EXPECT_EQ(inst->CountRequests(HOST_SLEEP), 0u);
    // 246 + 9 = 255 silent samples, one short of the block size, so no sleep is requested yet.
    inst->Process(9);  // 255
    EXPECT_EQ(inst->CountRequests(HOST_SLEEP), 0u);
    inst->Process(1);  // 256: the call in which the block size is reached
    EXPECT_EQ(inst->CountRequests(HOST_SLEEP), 1u);
    EXPECT_TRUE(inst->Sleeping());

    // Any pin change while silent restarts the whole countdown.
    inst->ClearRequests();
    inst->ChangePin(kType, STATUS_STEADY, 1);
    // 200 samples and then 56 add up to a full 256, so the second sleep takes as long as the
    // first.
    inst->Process(200);
    EXPECT_EQ(inst->CountRequests(HOST_SLEEP), 0u);
    inst->Process(56);
    EXPECT_EQ(inst->CountRequests(HOST_SLEEP), 1u);

    // Streaming again: a filter kernel from a cleared ladder, first-sample treatment included.
    inst->ChangePin(kSignal, STATUS_STREAMING);
    // The comparison instance needs Type 1 because the step above left that value on the pin.
    Settings high_pass;
    high_pass.type = 1;
    auto fresh = Make(high_pass, Options(kBlock));
    FillNoise(*inst, 4);
    FillNoise(*fresh, 4);
    inst->Process(kBlock);
    fresh->Process(kBlock);
    EXPECT_EQ(Output(*inst, kBlock), Output(*fresh, kBlock));
    EXPECT_EQ(inst->OutputStatus(kOutput), STATUS_STREAMING);
}

TEST(LadderSilence, OpenInstallsAFilterKernelWhateverTheSignalsStatus) {
    auto inst = std::make_unique<vxhost::Instance>(Library(), Options(64));
    inst->SetInitialStatus(kSignal, STATUS_STEADY);
    // Sends the bare open opcode and runs nothing afterwards, so the entry compared below is the
    // one chosen by opening alone. A steady signal must not select a silent entry at this point.
    inst->Dispatch(DISPATCH_OPEN);
    auto streaming = Make(Settings{}, Options(64));
    EXPECT_EQ(inst->ProcessEntry(), streaming->ProcessEntry());
    // Default bass boost until the first pin change, whatever the pin holds.
    State(*inst).m_bass_boost = 0;
    // Writing the field sends no pin change, so the constants of item 2 stay in place although
    // item 0 would set both to zero.
    EXPECT_EQ(State(*inst).m_bass_threshold, 0.5f);
    EXPECT_EQ(State(*inst).m_bass_amount, 0.3);
}

TEST(LadderPins, BassBoostItemsSetTheirConstantsAndOthersKeepThem) {
    auto inst = Make(Settings{}, Options(64));
    struct Step {
        int32_t item;
        double amount;
        float threshold;
    };
    // Order matters here: items 4 and -1 are not on the list and must leave the values of item 3
    // untouched, and the final item 2 shows that a valid item still takes effect after them.
    const Step steps[] = {{0, 0.0, 0.0f}, {1, 0.3, 0.3f},  {3, 0.4, 0.6f},
                          {4, 0.4, 0.6f}, {-1, 0.4, 0.6f}, {2, 0.3, 0.5f}};
    for (const Step& s : steps) {
        inst->ChangePin(kBassBoost, STATUS_STEADY, s.item);
        // A run of a single sample is enough to deliver the queued pin change.
        inst->Process(1);
        // The amount is a double and the threshold a float. As 0.3 and 0.3f are different numbers,
        // the expected values must keep those types for an exact match.
        EXPECT_EQ(State(*inst).m_bass_amount, s.amount) << s.item;
        EXPECT_EQ(State(*inst).m_bass_threshold, s.threshold) << s.item;
    }
}

// Host pin tables smaller than the module's eleven pins: a missing Signal reads as not
// streaming, a missing Output is never addressed.
TEST(LadderPins, FewerHostPinsStayInsideTheTable) {
    // Count 10 lacks just Output, 5 ends after Type, 1 has only Signal, and 0 has no pin at all.
    for (int32_t count : {0, 1, 5, 10}) {
        SCOPED_TRACE(count);
        auto options = Options(64);
        options.pin_count = count;
        // Built by hand because Make sets initial values on pins up to 9, which these smaller
        // tables do not have.
        auto inst = std::make_unique<vxhost::Instance>(Library(), options);
        inst->SetInitialStatus(kSignal, STATUS_STREAMING);
        inst->Open();
        FillNoise(*inst, 5);
        inst->Process(64);
        inst->Process(64);
        // Options sets the output fill to MarkerNaN, so finite values also show that the samples
        // were written.
        for (float v : Output(*inst, 64)) EXPECT_TRUE(std::isfinite(v));
        for (const auto& r : inst->Requests()) {
            if (r.opcode == HOST_PIN_STATUS) {
                // Output is pin 10, beyond every table tried here, so no status request may name
                // it.
                EXPECT_LT(r.index, count);
            }
        }
        if (count == 0) {
            // No pin changes arrive: the kernel Open chose keeps filtering.
            EXPECT_FALSE(inst->Sleeping());
        }
    }
}

// A buffer the host never hands over (as a host with fewer pins may do) leaves the module
// silent instead of reading through a null address.
TEST(LadderPins, MissingBufferKeepsTheModuleSilent) {
    for (int32_t pin : {kSignal, kPitch, kResonance, kZing, kOutput}) {
        SCOPED_TRACE(pin);
        auto inst = std::make_unique<vxhost::Instance>(Library(), Options(64));
        inst->SetInitialStatus(kSignal, STATUS_STREAMING);
        LadderFilter& f = State(*inst);
        // Indexed by pin number. The list pins 4 to 9 have no buffer and are null here, so adding
        // one of them to the loop would dereference a null pointer in the next statement.
        float** fields[] = {&f.m_signal, &f.m_pitch, &f.m_resonance, &f.m_zing, nullptr,    nullptr,
                            nullptr,     nullptr,    nullptr,        nullptr,   &f.m_output};
        *fields[pin] = nullptr;
        // The field is nulled after construction and before Open, so the buffer is already missing
        // when the first kernel is chosen.
        inst->Open();
        FillNoise(*inst, 6);
        inst->Process(64);
        // With Output itself missing there is no buffer the module could write to, so that case
        // only shows that the run completes.
        if (pin != kOutput) {
            for (float v : Output(*inst, 64)) EXPECT_EQ(v, 0.0f);
        }
    }
}

}  // namespace
}  // namespace laddertest
