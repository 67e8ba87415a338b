/*
 * Runs the validation checks on an audio module and sets how hard each level presses. A typical
 * check builds a seeded Scenario from the pin descriptions, opens it in a Rig inside a child
 * process and drives the calls, so that a crash or a hang becomes a failed result instead of
 * ending the validator. Inside the child a failure is thrown and a note is returned; checks that
 * compare renders return raw sample bytes and leave the comparison to the parent. PlanFor supplies
 * the sizes for a level, and AllChecks the table that ties names to functions.
 */
#include "Checks.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "AllocationCounter.h"
#include "Child.h"

namespace vxvalidate {

namespace {

using Kind = ChildOutcome::Kind;
using State = CheckResult::State;

// Each check seeds its generators from a salt, such as 300 for determinism and 400 for hostile, so
// changing how one check consumes random numbers leaves the scenarios of the others as they were.
// The products wrap modulo 2^64, which is defined for unsigned types.
uint64_t Mix(uint64_t seed, uint64_t salt) {
    uint64_t x =
        seed * 0x9E3779B97F4A7C15ull + salt * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
}

CheckResult Passed(std::string note = {}) { return {State::kPassed, std::move(note)}; }
CheckResult Failed(std::string message) { return {State::kFailed, std::move(message)}; }

// A child's outcome as a check result: crashes and hangs with where the child last stood.
CheckResult FromOutcome(const ChildOutcome& outcome) {
    // A crash is described by its signal or, when the signal is 0, by the outcome's text; the
    // progress string, if there is one, follows after a bar. A value outside the four kinds
    // reaches the last return and counts as a failure.
    switch (outcome.kind) {
        case Kind::kPassed:
            return Passed(outcome.text);
        case Kind::kFailed:
            return Failed(outcome.text);
        case Kind::kCrashed:
            return Failed(
                "crashed" +
                (outcome.signal ? " with " + SignalText(outcome.signal) : ": " + outcome.text) +
                (outcome.progress.empty() ? "" : " | " + outcome.progress));
        case Kind::kTimedOut:
            return Failed("did not finish in time (hang or runaway cost)" +
                          (outcome.progress.empty() ? "" : std::string(" | ") + outcome.progress));
    }
    return Failed("unknown outcome");
}

// The body returns its note for a pass and throws CheckFailure for a failure. It runs in another
// process, so what it writes to captured variables does not reach the caller; results have to
// travel in the returned string.
CheckResult InChild(const CheckContext& context, const std::function<std::string()>& body) {
    return FromOutcome(RunInChild(body, context.plan.timeout_seconds));
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Output samples, every output pin one after the other, as bytes for the parent.
std::string Serialise(const std::vector<std::vector<float>>& outputs) {
    // Samples go out in the machine's own float format, which is enough because child and parent
    // are the same program on the same machine.
    std::string bytes;
    for (const auto& output : outputs) {
        bytes.append(reinterpret_cast<const char*>(output.data()), output.size() * sizeof(float));
    }
    return bytes;
}

std::vector<float> Deserialise(const std::string& bytes) {
    // A float vector gives the samples aligned storage, which a string's bytes do not promise.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The first sample at which two renders differ bit for bit, described; empty when equal.
std::string FirstDifference(const std::string& a, const std::string& b, uint32_t length,
                            const std::vector<std::string>& output_names) {
    if (a == b) return {};
    if (a.size() != b.size()) return "different lengths";
    const std::vector<float> x = Deserialise(a);
    const std::vector<float> y = Deserialise(b);
    // From here on the strings have equal size but differ somewhere. memcmp finds the place even
    // where operator!= would mislead: NaN is unequal to itself, and +0 equals -0.
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) {
            // With 6000 samples per output, index 13000 is output 2, sample 1000.
            const size_t output = length ? i / length : 0;
            std::ostringstream text;
            // Nine significant digits tell any two finite floats apart, so even a difference in
            // the last bit shows in the text.
            text.precision(9);
            text << "output '" << (output < output_names.size() ? output_names[output] : "?")
                 << "' sample " << (length ? i % length : i) << ": " << x[i] << " against " << y[i];
            return text.str();
        }
    }
    return {};
}

std::vector<std::string> OutputNames(const CheckContext& context) {
    std::vector<std::string> names;
    for (const vxhost::PinDescription& pin : context.pins) {
        if (pin.IsOutput() && pin.IsSample()) names.push_back(pin.name);
    }
    return names;
}

std::string EventList(const Scenario& scenario, size_t limit = 12) {
    std::ostringstream text;
    text << scenario.events.size() << " events";
    for (size_t i = 0; i < scenario.events.size() && i < limit; ++i) {
        text << (i ? "; " : ": ") << DescribeEvent(scenario.events[i]);
    }
    // With 20 events and a limit of 12, twelve are spelled out and dots follow, while the count at
    // the front stays 20.
    if (scenario.events.size() > limit) text << "; ...";
    return text.str();
}

// ---------------------------------------------------------------------------------------------
// open: the statuses a module announces at open, and that an output announced steady holds.

CheckResult CheckOpen(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        // Long enough for eight calls of 256: the first settles the announced statuses, the other
        // seven test whether steady outputs hold their value.
        ScenarioBuilder builder(context.pins, 8 * 256, Mix(context.seed, 1));
        for (const vxhost::PinDescription& pin : context.pins) {
            if (builder.IsSampleInput(pin.index)) builder.Noise(pin.index, 0.0f, 0.5f);
        }
        const Scenario scenario = builder.Take();
        Rig rig(context.library, 48000.0f, 256);
        rig.SetLabel("open with every input streaming");
        rig.SetSeed(Mix(context.seed, 1));
        rig.Open(scenario);
        // Pin changes delivered at open reach a single-module module in its first call.
        std::vector<vxhost::HostRequest> requests = rig.Host().Requests();
        rig.Call(256);
        requests.insert(requests.end(), rig.Host().Requests().begin(), rig.Host().Requests().end());
        // -1 stands for no status seen. Requests from open come before those of the first call, so
        // a later status for a pin replaces an earlier one, and a -1 left on a sample output is a
        // failure.
        std::vector<int32_t> announced(context.pins.size(), -1);
        for (const vxhost::HostRequest& request : requests) {
            if (request.opcode != HOST_PIN_STATUS) continue;
            // The range test guards the lookup in the condition below. The statements after it
            // index pins with request.index again, so they rely on rig.Fail leaving the body.
            const bool known =
                request.index >= 0 && static_cast<size_t>(request.index) < context.pins.size();
            if (!known || !context.pins[static_cast<size_t>(request.index)].IsOutput()) {
                rig.Fail("status " + std::to_string(request.value) + " announced for pin " +
                         std::to_string(request.index) + ", which is not an output");
            }
            if (request.value < STATUS_STEADY || request.value > STATUS_STREAMING) {
                rig.Fail("status " + std::to_string(request.value) + " announced for output '" +
                         context.pins[static_cast<size_t>(request.index)].name +
                         "' (statuses are 0, 1 and 2)");
            }
            // A status has to be stamped with the sample clock at which it is announced; ptr
            // carries the stamp and is cut to 32 bits before the comparison.
            if (static_cast<uint32_t>(request.ptr) != request.clock) {
                rig.Fail("status for output '" +
                         context.pins[static_cast<size_t>(request.index)].name + "' stamped " +
                         std::to_string(static_cast<uint32_t>(request.ptr)) + " at sample clock " +
                         std::to_string(request.clock));
            }
            announced[static_cast<size_t>(request.index)] = request.value;
        }
        std::string note;
        for (int32_t output : rig.SampleOutputs()) {
            const auto& pin = context.pins[static_cast<size_t>(output)];
            if (announced[static_cast<size_t>(output)] < 0) {
                rig.Fail("output '" + pin.name +
                         "' had no status announced by the end of open and the first call");
            }
            note += (note.empty() ? "announced: " : ", ") + pin.name + " " +
                    std::to_string(announced[static_cast<size_t>(output)]);
        }
        // An output whose latest status is steady must hold its value.
        std::vector<float> held(context.pins.size(), std::numeric_limits<float>::quiet_NaN());
        for (int call = 1; call < 8; ++call) {
            rig.Call(256);
            for (int32_t output : rig.SampleOutputs()) {
                // Samples of a call that ends with another status are left out, as they are free
                // to change.
                if (rig.Host().OutputStatus(output) != STATUS_STEADY) continue;
                for (float sample : rig.LastOutput(output)) {
                    float& first = held[static_cast<size_t>(output)];
                    // NaN marks a pin with no steady sample seen yet. The first one replaces it,
                    // and later ones are held against it across calls, bit for bit.
                    if (std::isnan(first)) first = sample;
                    if (std::memcmp(&first, &sample, sizeof sample) != 0) {
                        rig.Fail("output '" + context.pins[static_cast<size_t>(output)].name +
                                 "' is announced steady but changes (" + std::to_string(first) +
                                 " then " + std::to_string(sample) + ")");
                    }
                }
            }
        }
        return note;
    });
}

// ---------------------------------------------------------------------------------------------
// buffers: rates x blocks, fixed and varying per call; markers, guards, inputs, finiteness.

CheckResult CheckBuffers(const CheckContext& context) {
    // One child runs the whole sweep. A thrown CheckFailure costs only its own combination and the
    // sweep goes on, but a crash or a hang takes the child with it, which is why ReportProgress
    // names each combination before it is opened.
    return InChild(context, [&]() -> std::string {
        uint64_t case_number = 0;
        int32_t combinations = 0;
        std::string first_failure;
        std::vector<std::string> failing;  // every failing combination, for the summary
        for (float rate : context.plan.rates) {
            for (int32_t block : context.plan.blocks) {
                for (int varying = 0; varying < 2; ++varying) {
                    // The counter moves on with each combination, so the fixed and the varying run
                    // of one rate and block get different scenarios.
                    const uint64_t seed = Mix(context.seed, 100 + case_number++);
                    // At least three full blocks: block 16384 gives 49152 samples even where
                    // min_samples is 2048. The number of changes grows with the length, here 2 +
                    // 49152 / 4096 = 14.
                    const uint32_t length = std::max<uint32_t>(context.plan.min_samples,
                                                               3u * static_cast<uint32_t>(block));
                    ScenarioBuilder builder(context.pins, length, seed);
                    builder.Ordinary(context.profile.rebuild_pins);
                    builder.RandomItems();
                    builder.RandomChanges(2 + static_cast<int32_t>(length / 4096));
                    const Scenario scenario = builder.Take();
                    Rig rig(context.library, rate, block);
                    rig.SetSeed(seed);
                    rig.SetLabel(std::string(varying ? "varying" : "fixed") + " blocks, " +
                                 EventList(scenario));
                    ReportProgress(rig.Where());
                    std::mt19937_64 random(seed);
                    std::uniform_int_distribution<int32_t> frames(1, block);
                    ++combinations;
                    try {
                        rig.Open(scenario);
                        // The callback picks the frames of the next call. Varying runs draw from 1
                        // up to the announced block, since a host may send fewer frames than it
                        // announced.
                        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) {
                            return varying ? frames(random) : block;
                        });
                    } catch (const CheckFailure& failure) {
                        if (first_failure.empty()) first_failure = failure.what();
                        failing.push_back(FormatRate(rate) + "/" + std::to_string(block) +
                                          (varying ? "v" : ""));
                    }
                }
            }
        }
        // Only the first message is kept whole; failing combinations are listed by rate and block,
        // 24 at most, so that a module failing everywhere still gives a readable line.
        if (!failing.empty()) {
            std::string list;
            for (size_t i = 0; i < failing.size() && i < 24; ++i)
                list += (i ? ", " : "") + failing[i];
            if (failing.size() > 24) list += ", ...";
            throw CheckFailure(first_failure + " | " + std::to_string(failing.size()) + " of " +
                               std::to_string(combinations) +
                               " rate/block combinations fail (v: varying): " + list);
        }
        return std::to_string(combinations) + " rate/block combinations";
    });
}

// ---------------------------------------------------------------------------------------------
// split: the same render cut into different blocks, and at event times, is bit-identical.

struct SplitPattern {
    std::string name;
    int32_t fixed;  // 0: random lengths; -1: cut at every event
};

CheckResult CheckSplit(const CheckContext& context) {
    // The block announced to the module is the same for each pattern, and no pattern asks for
    // more, so the renders differ only in how the calls are cut.
    const int32_t block = 2048;
    std::vector<float> rates{48000.0f};
    if (context.level >= 3) rates.push_back(44100.0f);
    // From level 5 on the seed picks one more rate from the plan; it can repeat one of the two
    // above.
    if (context.level >= 5)
        rates.push_back(context.plan.rates[Mix(context.seed, 7) % context.plan.rates.size()]);
    // The first entry provides the reference render and the later ones are compared with it, so
    // the failure text names patterns[0] as the other side.
    const std::vector<SplitPattern> patterns{{"blocks of 64", 64},     {"blocks of 1", 1},
                                             {"blocks of 21", 21},     {"blocks of 300", 300},
                                             {"blocks of 2048", 2048}, {"random blocks", 0},
                                             {"cut at each event", -1}};
    const std::vector<std::string> names = OutputNames(context);
    // Pins in either profile list are held steady and named in the note, so that a pass tells
    // which inputs the comparison did not move.
    const std::vector<std::string> held =
        Joined(context.profile.run_relative_pins, context.profile.rebuild_pins);
    std::string note;
    for (size_t r = 0; r < rates.size(); ++r) {
        const uint64_t seed = Mix(context.seed, 200 + r);
        ScenarioBuilder builder(context.pins, context.plan.split_length, seed);
        builder.Ordinary(held);
        builder.RandomItems();
        // One change per 1500 samples: the 6000 samples of level 1 get 4.
        builder.RandomChanges(static_cast<int32_t>(context.plan.split_length / 1500));
        const Scenario scenario = builder.Take();
        std::string reference;
        for (const SplitPattern& pattern : patterns) {
            // A fresh process for each pattern keeps state left by one render out of the next. A
            // passing child's text is raw sample data, so it goes to FirstDifference and must not
            // end up in a note; FromOutcome is used only for the other kinds.
            const ChildOutcome outcome = RunInChild(
                [&]() -> std::string {
                    Rig rig(context.library, rates[r], block);
                    rig.SetSeed(seed);
                    rig.SetLabel(pattern.name + ", " + EventList(scenario));
                    rig.Record(true);
                    ReportProgress(rig.Where());
                    rig.Open(scenario);
                    // Seeded like the scenario, so that the random cuts of a failing run come out
                    // the same when it is repeated.
                    std::mt19937_64 random(seed);
                    std::uniform_int_distribution<int32_t> lengths(1, block);
                    rig.RunScenario([&](uint64_t, uint32_t clock, uint32_t next_event) {
                        if (pattern.fixed > 0) return pattern.fixed;
                        // Ends the call right where the next event is due, so that the event falls
                        // on the first sample of a call. With the clock at 1000 and an event at
                        // 5000, the calls are 2048 and then 1952 frames long. With no event ahead
                        // the length is random.
                        if (pattern.fixed < 0 && next_event != UINT32_MAX && next_event > clock) {
                            return static_cast<int32_t>(
                                std::min<uint32_t>(next_event - clock, block));
                        }
                        return lengths(random);
                    });
                    return Serialise(rig.Recorded());
                },
                context.plan.timeout_seconds);
            if (outcome.kind != Kind::kPassed) return FromOutcome(outcome);
            if (reference.empty()) {
                reference = outcome.text;
                continue;
            }
            const std::string difference =
                FirstDifference(reference, outcome.text, scenario.length, names);
            if (!difference.empty()) {
                return Failed(pattern.name + " differ from " + patterns[0].name + " at " +
                              difference + " | rate " + FormatRate(rates[r]) +
                              ", announced block " + std::to_string(block) + ", seed " +
                              std::to_string(seed) + ", " + EventList(scenario));
            }
        }
    }
    if (!held.empty()) {
        for (const std::string& name : held) note += (note.empty() ? "held steady: " : ", ") + name;
    }
    return Passed(note);
}

// ---------------------------------------------------------------------------------------------
// determinism: two runs in fresh processes, and two instances side by side, give the same output.

CheckResult CheckDeterminism(const CheckContext& context) {
    const uint64_t seed = Mix(context.seed, 300);
    const int32_t block = 256;
    // Half the split length, but no less than 4096 samples: level 1 would give 3000 and is raised,
    // level 2 gives 6000.
    ScenarioBuilder builder(context.pins, std::max<uint32_t>(context.plan.split_length / 2, 4096),
                            seed);
    builder.Ordinary(context.profile.rebuild_pins);
    builder.RandomItems();
    builder.RandomChanges(6);
    const Scenario scenario = builder.Take();
    const std::vector<std::string> names = OutputNames(context);
    const std::string where =
        " | rate 48000 Hz, block 256, seed " + std::to_string(seed) + ", " + EventList(scenario);
    // Run twice below, each time in a new process, so that output depending on something that
    // varies between processes, such as addresses or uninitialised memory, has a chance to differ.
    auto solo = [&]() -> std::string {
        Rig rig(context.library, 48000.0f, block);
        rig.SetSeed(seed);
        rig.SetLabel(EventList(scenario));
        rig.ReportEachCall(true);
        rig.Record(true);
        rig.Open(scenario);
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; });
        return Serialise(rig.Recorded());
    };
    const ChildOutcome first = RunInChild(solo, context.plan.timeout_seconds);
    if (first.kind != Kind::kPassed) return FromOutcome(first);
    const ChildOutcome second = RunInChild(solo, context.plan.timeout_seconds);
    if (second.kind != Kind::kPassed) return FromOutcome(second);
    std::string difference = FirstDifference(first.text, second.text, scenario.length, names);
    if (!difference.empty()) return Failed("two runs differ at " + difference + where);

    // Two instances opened one after the other and processed in turns.
    const ChildOutcome pair = RunInChild(
        [&]() -> std::string {
            Rig a(context.library, 48000.0f, block);
            Rig b(context.library, 48000.0f, block);
            a.Record(true);
            b.Record(true);
            a.Open(scenario);
            b.Open(scenario);
            // Taking turns lets state shared between the instances show in the output. The last
            // call is cut to what is left, because each render must be as long as the solo one:
            // 6000 samples end in a call of 112 frames.
            while (a.Clock() < scenario.length) {
                const int32_t frames =
                    static_cast<int32_t>(std::min<uint32_t>(block, scenario.length - a.Clock()));
                a.Call(frames);
                b.Call(frames);
            }
            return Serialise(a.Recorded()) + Serialise(b.Recorded());
        },
        context.plan.timeout_seconds);
    if (pair.kind != Kind::kPassed) return FromOutcome(pair);
    // Both rigs record the same outputs over the same number of samples, so the text divides
    // exactly in the middle.
    const std::string a = pair.text.substr(0, pair.text.size() / 2);
    const std::string b = pair.text.substr(pair.text.size() / 2);
    // This comparison comes before the shared_generator exit on purpose: the first instance is
    // opened first and has to match the solo render even when the second one draws from the same
    // generator.
    difference = FirstDifference(first.text, a, scenario.length, names);
    if (!difference.empty()) {
        return Failed("a second instance processed in turns changed the first one's output at " +
                      difference + where);
    }
    if (context.profile.shared_generator) {
        return Passed(
            "two runs identical; instances share a generator at open, so two instances are not "
            "compared");
    }
    difference = FirstDifference(a, b, scenario.length, names);
    if (!difference.empty()) return Failed("two instances differ at " + difference + where);
    return Passed("two runs and two instances identical");
}

// ---------------------------------------------------------------------------------------------
// hostile: random pin-change streams with hostile values, then recovery on ordinary input.

float HostileValue(std::mt19937_64& random) {
    // Besides NaN, the infinities and the largest floats, the table holds subnormals (1e-40 and
    // -1e-39 lie under the smallest normal float, about 1.18e-38), both zeros, and modest values
    // such as 2 and -5 that fall outside a range of -1 to 1.
    static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    1e30f,
                                    -1e30f,
                                    1e6f,
                                    -1e6f,
                                    100.0f,
                                    -100.0f,
                                    -5.0f,
                                    -1.0f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -std::numeric_limits<float>::denorm_min(),
                                    1e-40f,
                                    -1e-39f,
                                    std::numeric_limits<float>::min(),
                                    0.0f,
                                    -0.0f,
                                    2.0f};
    return kValues[random() % (sizeof kValues / sizeof kValues[0])];
}

int32_t HostileInteger(std::mt19937_64& random) {
    static const int32_t kValues[] = {-1,   -2,   -32768,    32767,     32768, 65535, 65536,
                                      1000, 4096, INT32_MIN, INT32_MAX, 7,     100};
    // One draw in four is an arbitrary 32-bit pattern; the rest come from the table, which sits on
    // edges such as 32767 and 32768, either side of the signed 16-bit limit.
    if (random() % 4 == 0) return static_cast<int32_t>(random());
    return kValues[random() % (sizeof kValues / sizeof kValues[0])];
}

Scenario HostileScenario(const CheckContext& context, uint32_t length, int32_t block,
                         uint64_t seed) {
    // The length must be above 0, because event times are drawn from 0 to length - 1 in unsigned
    // arithmetic. The draws below use the builder's own generator by reference, so adding or
    // dropping one changes everything after it for the same seed.
    ScenarioBuilder builder(context.pins, length, seed);
    std::mt19937_64& random = builder.Random();
    const auto pin_count = static_cast<int32_t>(context.pins.size());
    // Taken before it is filled, since the streams and events are written by hand; the builder
    // stays in use for its pin queries and random items.
    Scenario scenario = builder.Take();
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> stretch(1, static_cast<uint32_t>(block) * 4);
    for (const vxhost::PinDescription& pin : context.pins) {
        if (!builder.IsSampleInput(pin.index)) continue;
        std::vector<float>& input = scenario.inputs[static_cast<size_t>(pin.index)];
        for (uint32_t at = 0; at < length;) {
            const uint32_t end = std::min(length, at + stretch(random));
            // Stretches last from 1 sample to 4 blocks and come in four kinds: 0 is a constant
            // between -1 and 1, 1 a hostile constant, 2 noise with a hostile value in about one
            // sample of 50, and 3 noise at half level.
            const auto kind = random() % 4;
            const float constant = kind == 0 ? noise(random) : HostileValue(random);
            for (uint32_t i = at; i < end; ++i) {
                if (kind == 1) {
                    input[i] = constant;
                } else if (kind == 2) {
                    input[i] = random() % 50 == 0 ? HostileValue(random) : noise(random);
                } else {
                    input[i] = kind == 0 ? constant : noise(random) * 0.5f;
                }
            }
            at = end;
        }
    }
    // Four statuses in five are valid ones from 0 to 2, so that the module also does ordinary work
    // between the bad ones.
    for (size_t i = 0; i < scenario.initial_status.size(); ++i) {
        scenario.initial_status[i] =
            random() % 5 == 0 ? HostileInteger(random) : static_cast<int32_t>(random() % 3);
        // List values at open stay valid: a module may by definition leave its outputs alone
        // until a valid setting arrives (the random source waits for a valid Mode).
        if (builder.IsListInput(static_cast<int32_t>(i))) {
            scenario.initial_value[i] = builder.RandomItem(static_cast<int32_t>(i));
        }
    }
    std::uniform_int_distribution<uint32_t> when(0, length - 1);
    // About one event per half block: 8000 samples with blocks of 16 give 8000 / 8 = 1000 events.
    // The max keeps a block of 1, whose half rounds to 0, from dividing by zero.
    const uint32_t count = length / static_cast<uint32_t>(std::max(1, block / 2));
    for (uint32_t n = 0; n < count; ++n) {
        ScheduledEvent event;
        event.time = when(random);
        const auto type = random() % 20;
        // Nine events in ten are pin changes; one in twenty is a data event and one in twenty has
        // type 6.
        event.type = type == 0 ? EVENT_DATA : type == 1 ? 6 : EVENT_PIN_CHANGE;
        const auto which = random() % 10;
        // Seven events in ten name an existing pin, outputs included. One in ten lies 0 to 7 past
        // the last index, where an off-by-one test would let it through, and two in ten take an
        // index from the table.
        if (which < 7) {
            event.pin =
                static_cast<int32_t>(random() % static_cast<uint64_t>(std::max(pin_count, 1)));
        } else {
            static const int32_t kPins[] = {-1, -100, 4096, INT32_MAX, INT32_MIN};
            event.pin =
                which == 7 ? pin_count + static_cast<int32_t>(random() % 8) : kPins[random() % 5];
        }
        event.status =
            random() % 5 == 0 ? HostileInteger(random) : static_cast<int32_t>(random() % 3);
        // Half the events on a list input carry a real item, so that its settings do change during
        // the stream. The pin can be out of range at this point, and IsListInput is asked about it
        // all the same.
        if (builder.IsListInput(event.pin) && random() % 2 == 0) {
            event.value = builder.RandomItem(event.pin);
        } else {
            event.value = HostileInteger(random);
        }
        scenario.events.push_back(event);
    }
    // The times were drawn in random order.
    SortEvents(scenario.events);
    // The streams can hold NaN and infinities, so the scenario must not be treated as one with
    // finite inputs.
    scenario.finite_inputs = false;
    return scenario;
}

CheckResult CheckHostile(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 400);
        std::mt19937_64 random(seed);
        const float rate = context.plan.rates[random() % context.plan.rates.size()];
        static const int32_t kBlocks[] = {16, 64, 256};
        const int32_t block = kBlocks[random() % 3];
        // Calls average about half a block, so this length takes roughly hostile_calls calls: 1000
        // of them with block 64 make 32000 samples.
        const auto hostile_length =
            static_cast<uint32_t>(context.plan.hostile_calls) * static_cast<uint32_t>(block) / 2;
        const Scenario hostile = HostileScenario(context, hostile_length, block, seed);
        Rig rig(context.library, rate, block);
        rig.SetSeed(seed);
        rig.SetLabel("hostile stream");
        // Progress at each call lets a crash message tell how far into the stream the module got.
        rig.ReportEachCall(true);
        rig.Open(hostile);
        std::uniform_int_distribution<int32_t> frames(1, block);
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return frames(random); });

        // Recovery: every input steady at its default for two blocks, then ordinary input.
        const uint32_t start = rig.Clock();
        const uint32_t calm = 2 * static_cast<uint32_t>(block);
        // 1.25 seconds of sound, but at least 16 blocks: 48000 Hz gives 60000 samples, while 1000
        // Hz with block 256 gives 4096 instead of 1250.
        const uint32_t ordinary = std::max<uint32_t>(static_cast<uint32_t>(rate * 1.25f),
                                                     16u * static_cast<uint32_t>(block));
        // The rig's clock runs on from the hostile part, so the new scenario is laid out from
        // sample 0 of the whole run and only what lies from start onwards is played.
        ScenarioBuilder builder(context.pins, start + calm + ordinary, Mix(seed, 1));
        const int32_t signal = builder.SignalPin();
        if (signal >= 0) builder.Noise(signal, 0.0f, 0.5f);
        Scenario recovery = builder.Take();
        if (signal >= 0) {
            // Overwrites the noise up to the end of the calm stretch, so that the samples agree
            // with the steady status sent at start.
            const float value = context.pins[static_cast<size_t>(signal)].DefaultSample();
            std::fill(recovery.inputs[static_cast<size_t>(signal)].begin(),
                      recovery.inputs[static_cast<size_t>(signal)].begin() + start + calm, value);
        }
        // Each input gets a steady change at start, which replaces whatever status the hostile
        // stream left behind, and lists go back to their default item. Without this a module could
        // still be in an invalid setting when its output is judged.
        for (const vxhost::PinDescription& pin : context.pins) {
            if (pin.IsOutput()) continue;
            const int32_t value = pin.IsList() ? pin.DefaultItem() : 0;
            recovery.events.push_back({start, EVENT_PIN_CHANGE, pin.index, STATUS_STEADY, value});
        }
        if (signal >= 0)
            recovery.events.push_back(
                {start + calm, EVENT_PIN_CHANGE, signal, STATUS_STREAMING, 0});
        // The same open instance carries on with the new scenario; a freshly opened one would not
        // hold the state whose recovery is being tested.
        rig.Continue(recovery);
        rig.SetLabel("recovery on ordinary input after the hostile stream (" +
                     EventList(recovery, 3) + ")");
        rig.ReportEachCall(false);
        // What is left of the hostile values may keep the output from being finite for a while.
        // The demand is therefore suspended until two blocks before the end and made again for
        // those last two.
        rig.CheckFinite(false);
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; },
                        recovery.length - 2 * static_cast<uint32_t>(block));
        rig.CheckFinite(true);
        rig.SetLabel("still not finite after " + std::to_string(ordinary) +
                     " samples of ordinary input");
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; });
        return std::to_string(hostile.events.size()) + " hostile events at " + FormatRate(rate) +
               ", block " + std::to_string(block);
    });
}

// ---------------------------------------------------------------------------------------------
// allocations: no heap allocation inside process calls.

CheckResult CheckAllocations(const CheckContext& context) {
    if (!AllocationCountingAvailable())
        return {State::kSkipped, "allocation counting is off in sanitizer builds"};
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 500);
        const int32_t block = 256;
        const int32_t warm = 4;
        const int32_t counted = 8;
        const int32_t rounds = context.plan.allocation_rounds;
        // A round is 4 warm-up and 8 counted calls, 12 x 256 = 3072 samples.
        const auto round_length = static_cast<uint32_t>((warm + counted) * block);
        ScenarioBuilder builder(context.pins, round_length * static_cast<uint32_t>(rounds), seed);
        builder.Ordinary(context.profile.rebuild_pins);
        builder.RandomItems();
        Scenario scenario = builder.Take();
        // Pin changes only in the warm-up calls of each round: the framework may queue events
        // with an allocation of their own, and the first call after a change may set up.
        for (int32_t r = 0; r < rounds; ++r) {
            ScenarioBuilder changes(context.pins, static_cast<uint32_t>((warm - 1) * block),
                                    Mix(seed, 1 + static_cast<uint64_t>(r)));
            for (const vxhost::PinDescription& pin : context.pins) {
                // Repeats the streaming status of the main scenario in this builder, so that the
                // changes are drawn for inputs in the state they will really have. Only the events
                // are used afterwards; the noise is dropped.
                if (changes.IsSampleInput(pin.index) &&
                    scenario.initial_status[static_cast<size_t>(pin.index)] == STATUS_STREAMING) {
                    changes.Noise(pin.index, 0.0f, 0.5f);  // marks the pin streaming
                }
            }
            changes.RandomChanges(2);
            for (ScheduledEvent event : changes.Take().events) {
                // Moves the event into its round: time 500 in round 2 becomes 2 x 3072 + 500 =
                // 6644. The clamp to 768, the start of the last warm-up call, keeps events out of
                // the counted calls, which begin at 1024.
                event.time =
                    static_cast<uint32_t>(r) * round_length +
                    std::min<uint32_t>(event.time, static_cast<uint32_t>((warm - 1) * block));
                scenario.events.push_back(event);
            }
        }
        SortEvents(scenario.events);
        Rig rig(context.library, 48000.0f, block);
        rig.SetSeed(seed);
        rig.SetLabel(EventList(scenario, 4));
        rig.Open(scenario);
        for (int32_t r = 0; r < rounds; ++r) {
            for (int32_t call = 0; call < warm; ++call) rig.Call(block);
            // Clears what was counted before, so that the first counted call answers for its own
            // allocations alone. Taking the count again after each call ties a failure to a single
            // call.
            TakeAllocationCount();
            rig.CountProcessAllocations(true);
            for (int32_t call = 0; call < counted; ++call) {
                rig.Call(block);
                const AllocationCount count = TakeAllocationCount();
                if (count.calls > 0) {
                    rig.Fail(std::to_string(count.calls) + " heap allocation(s) (" +
                             std::to_string(count.bytes) + " bytes) in one process call");
                }
            }
            rig.CountProcessAllocations(false);
        }
        return std::to_string(rounds * counted) + " process calls counted";
    });
}

// ---------------------------------------------------------------------------------------------
// lifecycle: create/open/close many times with no leak.

CheckResult CheckLifecycle(const CheckContext& context) {
    // A figure of 0 means that the heap is not tracked, not that it is empty. Without this exit
    // both later figures would be 0 and the check would pass without having measured anything.
    if (HeapBytesInUse() == 0)
        return {State::kSkipped, "heap figures are not available in sanitizer builds"};
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 600);
        ScenarioBuilder builder(context.pins, 64, seed);
        builder.Ordinary(context.profile.rebuild_pins);
        const Scenario scenario = builder.Take();
        // The first 20 cycles are left out of the measurement, because one-time set-up that stays
        // allocated would look like a leak.
        const int32_t warm = 20;
        const int32_t cycles = context.plan.lifecycle_cycles;
        size_t before = 0;
        for (int32_t cycle = 0; cycle < warm + cycles; ++cycle) {
            // Read before this cycle's rig exists, just as the final figure is read after the last
            // rig is gone, so neither includes an open instance.
            if (cycle == warm) before = HeapBytesInUse();
            Rig rig(context.library, 48000.0f, 64);
            rig.SetSeed(seed);
            if (cycle % 2 == 0) {  // every other instance is closed without having been opened
                rig.Open(scenario);
                rig.Call(64);
            }
        }
        const size_t after = HeapBytesInUse();
        // Growth is averaged over the counted cycles against a limit of 8 bytes: over 200 cycles
        // 1599 bytes pass and 1600 fail. The comparison keeps the unsigned subtraction from
        // wrapping when the heap has shrunk.
        const double per_cycle =
            after > before ? static_cast<double>(after - before) / cycles : 0.0;
        std::ostringstream text;
        text << cycles << " cycles, heap " << (after >= before ? "+" : "-")
             << (after >= before ? after - before : before - after) << " bytes";
        if (per_cycle >= 8.0) {
            throw CheckFailure("leak: the heap grew by " + std::to_string(after - before) +
                               " bytes over " + std::to_string(cycles) +
                               " create/open/process/close cycles (" + std::to_string(per_cycle) +
                               " bytes per cycle) | rate 48000 Hz, block 64, seed " +
                               std::to_string(seed));
        }
        return text.str();
    });
}

// ---------------------------------------------------------------------------------------------
// many: 200 instances open at once.

CheckResult CheckMany(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const int32_t block = 128;
        // Pointers keep each rig at a fixed address while the vector grows, and keep all of them
        // open until the clear below.
        std::vector<std::unique_ptr<Rig>> rigs;
        for (int32_t i = 0; i < context.plan.instances; ++i) {
            // Each instance gets a seed and so a scenario of its own, and the label gives its
            // number, so that a failure can be traced to one instance.
            const uint64_t seed = Mix(context.seed, 700 + static_cast<uint64_t>(i));
            ScenarioBuilder builder(context.pins, 8 * block, seed);
            builder.Ordinary(context.profile.rebuild_pins);
            builder.RandomItems();
            auto rig = std::make_unique<Rig>(context.library, 48000.0f, block);
            rig->SetSeed(seed);
            rig->SetLabel("instance " + std::to_string(i + 1) + " of " +
                          std::to_string(context.plan.instances));
            rig->Open(builder.Take());
            rigs.push_back(std::move(rig));
        }
        for (int32_t call = 0; call < 8; ++call) {
            // One call for each instance in turn, so that an instance overwriting another's state
            // has a chance to show. Eight rounds use up the 8 x 128 samples of each scenario.
            for (auto& rig : rigs) rig->Call(block);
        }
        rigs.clear();
        return std::to_string(context.plan.instances) + " instances";
    });
}

// ---------------------------------------------------------------------------------------------
// subnormal: subnormal input costs at most twice what normal input costs.

// The normal input a subnormal one is set against: the same noise at a level still far above
// the subnormal range (2^-100), so that a module behaves alike on both (a gate stays shut, a
// rate reads as near zero) and only the numbers' form differs. Gains down to 1e-7 keep it
// normal.
constexpr float kQuietNormal = 1e-30f;
// Below the smallest normal float, about 1.18e-38, and still subnormal after the gain of 0.5 used
// in the measurement that follows.
constexpr float kSubnormal = 1e-39f;

// How many times slower this processor scales subnormal floats than normal ones: the loop a
// module without a flush guard runs on subnormal input, in the floating-point mode the
// modules are timed in, fastest of several timings. Some processors take a microcode assist
// for every subnormal operand, dozens of times the cost; others compute them at or near full
// speed, and there a module that does not flush cannot be told by its cost.
double SubnormalPenalty() {
    constexpr size_t kCount = 4096;
    volatile float level = 1.0f;  // not a constant the compiler could fold
    std::vector<float> normal(kCount, kQuietNormal * level);
    std::vector<float> subnormal(kCount, kSubnormal * level);
    std::vector<float> out(kCount);
    const float gain = 0.5f * level;
    // Interruptions only add time, so the shortest of nine timings is the closest to the true
    // cost. One timing covers 16 x 4096 = 65536 products, enough to stand out from the cost of
    // reading the clock.
    auto fastest = [&](const std::vector<float>& in) {
        double best = std::numeric_limits<double>::max();
        for (int repeat = 0; repeat < 9; ++repeat) {
            const auto start = std::chrono::steady_clock::now();
            for (int pass = 0; pass < 16; ++pass) {
                for (size_t i = 0; i < kCount; ++i) out[i] = gain * in[i];
                // Tells the compiler that the buffer may be read here, so it cannot drop a pass
                // whose results the next one overwrites.
                asm volatile("" : : "r"(out.data()) : "memory");
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    };
    // The floor keeps a timing of 0 out of the divisor.
    return fastest(subnormal) / std::max(fastest(normal), 1e-12);
}

// Two scenarios played through separate instances whose process times are then compared: normal is
// the yardstick, subnormal the one that must not cost more than twice as much.
struct TimingCase {
    std::string name;
    Scenario normal;
    Scenario subnormal;
};

CheckResult CheckSubnormal(const CheckContext& context) {
    CheckResult result = InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 800);
        const int32_t block = 256;
        const uint32_t length = 64 * block;
        std::vector<TimingCase> cases;
        // Common ground for both sides of a case: ordinary settings, with the sample inputs other
        // than the signal at their defaults, so that the cost measured comes from the one input
        // that is varied afterwards.
        auto base = [&](uint64_t salt) {
            ScenarioBuilder builder(context.pins, length, Mix(seed, salt));
            builder.Ordinary(
                Joined(context.profile.run_relative_pins, context.profile.rebuild_pins));
            for (const vxhost::PinDescription& pin : context.pins) {
                if (builder.IsSampleInput(pin.index) && pin.index != builder.SignalPin())
                    builder.Default(pin.index);
            }
            return builder;
        };
        uint64_t salt = 1;
        for (const vxhost::PinDescription& pin : context.pins) {
            ScenarioBuilder normal = base(salt);
            // The increment yields the old salt, so both builders start from the same seed and
            // differ only in the level of the noise they are given.
            ScenarioBuilder subnormal = base(salt++);
            if (!normal.IsSampleInput(pin.index)) continue;
            normal.Noise(pin.index, 0.0f, kQuietNormal);
            subnormal.Noise(pin.index, 0.0f, kSubnormal);
            cases.push_back(
                {"input '" + pin.name + "' subnormal", normal.Take(), subnormal.Take()});
            if (pin.index == normal.SignalPin()) {
                // A burst, then silence: feedback states decay through the subnormal range.
                ScenarioBuilder decay = base(salt++);
                decay.Noise(pin.index, 0.0f, 0.5f);
                Scenario tail = decay.Take();
                // Only the first 256 samples keep their noise; the other 63 blocks are zero.
                std::fill(tail.inputs[static_cast<size_t>(pin.index)].begin() + block,
                          tail.inputs[static_cast<size_t>(pin.index)].end(), 0.0f);
                // The decaying case has no quiet input of its own to compare with and borrows the
                // normal scenario of the case added just before it.
                cases.push_back(
                    {"input '" + pin.name + "' decaying to silence", cases.back().normal, tail});
            }
        }
        std::string note;
        for (const TimingCase& timing : cases) {
            Rig normal(context.library, 48000.0f, block);
            Rig subnormal(context.library, 48000.0f, block);
            // The timed runs make more calls than the 64 blocks of input last, hence the looping.
            for (Rig* rig : {&normal, &subnormal}) {
                rig->LoopInputs(true);
                rig->SetSeed(seed);
                rig->SetLabel(timing.name);
            }
            normal.Open(timing.normal);
            subnormal.Open(timing.subnormal);
            for (int32_t call = 0; call < 64; ++call) {  // warm up: caches, and the burst decays
                normal.Call(block);
                subnormal.Call(block);
            }
            // Each timed stretch lasts long enough for the clock to resolve it.
            normal.SkipChecks(true);
            subnormal.SkipChecks(true);
            // Doubles the number of calls until normal input takes more than 2 ms: at 0.05 ms a
            // call, 16 and 32 calls fall short and 64 are enough. The cap of 2048 ends the search
            // for very cheap modules.
            int32_t calls = 16;
            for (;;) {
                normal.ResetProcessSeconds();
                for (int32_t call = 0; call < calls; ++call) normal.Call(block);
                if (normal.ProcessSeconds() > 2e-3 || calls >= 2048) break;
                calls *= 2;
            }
            // Chunks of both alternate within each repeat, so that a slower stretch of the
            // machine hits both; the median repeat counts, and a ratio above the limit is
            // measured twice more before it counts (noise does not persist, a slow path does).
            auto measure = [&] {
                std::vector<double> normal_times;
                std::vector<double> subnormal_times;
                // An eighth of the run: 64 calls become eight chunks of 8 for each rig. As calls
                // is a power of two from 16 upwards, the chunks add up to it exactly and both rigs
                // make the same number of calls.
                const int32_t chunk = std::max(1, calls / 8);
                for (int32_t repeat = 0; repeat < context.plan.timing_repeats; ++repeat) {
                    normal.ResetProcessSeconds();
                    subnormal.ResetProcessSeconds();
                    for (int32_t done = 0; done < calls; done += chunk) {
                        for (int32_t call = 0; call < chunk; ++call) normal.Call(block);
                        for (int32_t call = 0; call < chunk; ++call) subnormal.Call(block);
                    }
                    normal_times.push_back(normal.ProcessSeconds());
                    subnormal_times.push_back(subnormal.ProcessSeconds());
                }
                // The list is taken by value, so sorting leaves the recorded order alone. The
                // median ignores a few repeats spoiled by other load, which would drag a mean
                // along.
                auto median = [](std::vector<double> times) {
                    std::sort(times.begin(), times.end());
                    return times[times.size() / 2];
                };
                return median(subnormal_times) / std::max(median(normal_times), 1e-9);
            };
            double ratio = measure();
            // Keeps the lowest ratio seen and stops once it is within the limit: 2.4 followed by
            // 1.8 ends in a pass without a third measurement.
            for (int attempt = 0; attempt < 2 && ratio > 2.0; ++attempt)
                ratio = std::min(ratio, measure());
            std::ostringstream text;
            text.precision(3);
            text << timing.name << " " << ratio << "x";
            if (ratio > 2.0) {
                subnormal.Fail(text.str() + " the cost of normal input (median of " +
                               std::to_string(context.plan.timing_repeats) + " runs of " +
                               std::to_string(calls * block) +
                               " samples, best of 3 measurements; at most 2x)");
            }
            note += (note.empty() ? "" : ", ") + text.str();
        }
        return note;
    });
    // A slow path measured is a slow path anywhere; but where the processor itself pays little
    // for subnormals, a pass says nothing about the processors that do. Those that take an
    // assist pay dozens of times over; one that pays under 4x on the bare loop (an AMD EPYC
    // of the Zen 4 generation: 1.0 to 1.9x) cannot push a whole process call, host work
    // included, clearly past the 2x budget, and the verdict would turn on noise.
    if (result.state != State::kPassed) return result;
    // The static keeps the figure for the life of the process, so the loop is timed once however
    // often the check runs, and not at all while no run has passed.
    static const double penalty = SubnormalPenalty();
    if (penalty < 4.0) {
        std::ostringstream text;
        text.precision(3);
        text << "not judged: this processor pays little for subnormal arithmetic (a plain "
                "scaling loop "
             << penalty << "x), too little for a missing flush to show; measured "
             << result.message;
        result = {State::kSkipped, text.str()};
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// sleep: outputs at zero when the module asks for sleep, and it resumes on a change.

CheckResult CheckSleep(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 900);
        const int32_t block = 256;
        // Three phases: streaming up to sample 2048, steady up to 6144, streaming again up to
        // 8192. The borders are multiples of the 256-sample block, so each call lies wholly within
        // one phase and its start time tells which.
        const uint32_t streaming = 8 * block;
        const uint32_t steady_end = streaming + 16 * block;
        const uint32_t length = steady_end + 8 * block;
        ScenarioBuilder builder(context.pins, length, seed);
        std::vector<int32_t> inputs;
        for (const vxhost::PinDescription& pin : context.pins) {
            if (!builder.IsSampleInput(pin.index)) continue;
            // Inputs named in rebuild_pins get neither noise nor events and stay as the builder
            // sets them.
            const bool held =
                std::find(context.profile.rebuild_pins.begin(), context.profile.rebuild_pins.end(),
                          pin.name) != context.profile.rebuild_pins.end();
            if (!held) {
                builder.Noise(pin.index, pin.DefaultSample(), 0.3f);
                inputs.push_back(pin.index);
            }
        }
        Scenario scenario = builder.Take();
        for (int32_t pin : inputs) {
            auto& signal = scenario.inputs[static_cast<size_t>(pin)];
            // The samples have to agree with the status: an input announced steady must stay at
            // one value, here its default.
            std::fill(signal.begin() + streaming, signal.begin() + steady_end,
                      context.pins[static_cast<size_t>(pin)].DefaultSample());
            scenario.events.push_back({streaming, EVENT_PIN_CHANGE, pin, STATUS_STEADY, 0});
            scenario.events.push_back({steady_end, EVENT_PIN_CHANGE, pin, STATUS_STREAMING, 0});
        }
        // The events were added pin by pin, so with two inputs the times run 2048, 6144, 2048,
        // 6144 until they are sorted.
        SortEvents(scenario.events);
        Rig rig(context.library, 48000.0f, block);
        rig.SetSeed(seed);
        rig.SetLabel("inputs streaming, steady from sample " + std::to_string(streaming) +
                     ", streaming again from " + std::to_string(steady_end));
        rig.Open(scenario);
        const std::vector<int32_t> outputs = rig.SampleOutputs();
        // sounded marks outputs that were nonzero in the first phase, resumed those nonzero in the
        // last. An output silent from the start, for instance because of its settings, is not
        // expected to come back.
        std::vector<char> sounded(outputs.size(), 0);
        std::vector<char> resumed(outputs.size(), 0);
        int32_t sleep_calls = 0;
        uint32_t first_sleep = 0;
        while (rig.Clock() < length) {
            const uint32_t at = rig.Clock();
            rig.Call(block);
            // Asked after the call, so the request and the output examined below belong to the
            // same 256 samples, and the whole block has to be zero, not just its end.
            const bool asked = rig.Host().CountRequests(HOST_SLEEP) > 0;
            for (size_t o = 0; o < outputs.size(); ++o) {
                const std::vector<float> output = rig.LastOutput(outputs[o]);
                const bool nonzero =
                    std::any_of(output.begin(), output.end(), [](float v) { return v != 0.0f; });
                if (at < streaming && nonzero) sounded[o] = 1;
                if (at >= steady_end && nonzero) resumed[o] = 1;
                if (asked && nonzero) {
                    rig.Fail("asked to sleep while output '" +
                             context.pins[static_cast<size_t>(outputs[o])].name +
                             "' is not zero (the host holds it at zero from then on)");
                }
                if (asked && rig.Host().OutputStatus(outputs[o]) >= STATUS_STREAMING) {
                    rig.Fail("asked to sleep while output '" +
                             context.pins[static_cast<size_t>(outputs[o])].name +
                             "' is announced streaming");
                }
            }
            // The counter moves only when the module asked, because && skips its right side
            // otherwise; first_sleep keeps the start of the first such call.
            if (asked && sleep_calls++ == 0) first_sleep = at;
        }
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (sounded[o] && !resumed[o]) {
                rig.Fail("output '" + context.pins[static_cast<size_t>(outputs[o])].name +
                         "' stayed silent after the inputs streamed again");
            }
        }
        // Not asking for sleep is no failure, and the test for resumed output has already been
        // applied to such a module too.
        if (sleep_calls == 0) return "never asks to sleep";
        return "asked to sleep from sample " + std::to_string(first_sleep) +
               ", resumed on the change";
    });
}

// ---------------------------------------------------------------------------------------------
// absurd-rates: rates no host should send neither crash nor hang the module.

CheckResult CheckAbsurdRates(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const float rates[] = {0.0f,
                               -48000.0f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               1e-3f,
                               1e7f,
                               std::numeric_limits<float>::max()};
        uint64_t salt = 0;
        for (float rate : rates) {
            const uint64_t seed = Mix(context.seed, 1000 + salt++);
            ScenarioBuilder builder(context.pins, 4 * 256, seed);
            builder.Ordinary(context.profile.rebuild_pins);
            const Scenario scenario = builder.Take();
            Rig rig(context.library, rate, 256);
            rig.SetSeed(seed);
            rig.SetLabel("absurd rate");
            // Names the rate before the module is opened at it, since all rates share one child
            // and a crash would otherwise not tell which of them caused it.
            ReportProgress(rig.Where());
            // The child's time limit catches a hang; this clock catches a render that does finish
            // but far too late. Opening is timed as well, because work done there can also depend
            // on the rate.
            const auto started = std::chrono::steady_clock::now();
            rig.Open(scenario);
            rig.RunScenario([](uint64_t, uint32_t, uint32_t) { return 256; });
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (seconds > 5.0) {
                rig.Fail("open and " + std::to_string(scenario.length) + " samples took " +
                         std::to_string(seconds) + " s (a runaway cost; at most 5 s)");
            }
        }
        return "0, -48000, NaN, +inf, 0.001, 1e7 and 3.4e38 Hz";
    });
}

}  // namespace

// Levels are cumulative: each threshold adds rates and blocks to those of the levels below. Level
// 1 has 4 rates and 5 blocks, level 3 has 9 and 10, level 5 has 14 and 16, so the buffers check,
// which runs each pair fixed and varying, grows from 40 to 180 to 448 combinations. The level has
// to be at least 1, since it multiplies lengths and counts that must not be 0.
LevelPlan PlanFor(int level, uint64_t seed) {
    LevelPlan plan;
    plan.rates = {1000.0f, 44100.0f, 96000.0f, 768000.0f};
    plan.blocks = {1, 7, 64, 512, 16384};
    if (level >= 2) {
        plan.rates.insert(plan.rates.end(), {48000.0f, 192000.0f});
        plan.blocks.insert(plan.blocks.end(), {2, 300});
    }
    if (level >= 3) {
        plan.rates.insert(plan.rates.end(), {8000.0f, 22050.0f, 32000.0f});
        plan.blocks.insert(plan.blocks.end(), {21, 1024, 4096});
    }
    if (level >= 5) {
        plan.rates.insert(plan.rates.end(), {11025.0f, 88200.0f, 176400.0f, 352800.0f, 384000.0f});
        plan.blocks.insert(plan.blocks.end(), {3, 13, 128, 2048, 8192, 16383});
    }
    // From level 7 on, each level adds one random rate, in whole hertz, and one random block. The
    // generator starts from the run's seed and is drawn in a fixed order, so level 9 has the pairs
    // of levels 7 and 8 and one more.
    std::mt19937_64 random(Mix(seed, 17));
    for (int i = 7; i <= level; ++i) {
        plan.rates.push_back(
            std::floor(std::uniform_real_distribution<float>(1000.0f, 768000.0f)(random)));
        plan.blocks.push_back(std::uniform_int_distribution<int32_t>(1, 16384)(random));
    }
    plan.min_samples = 2048u * static_cast<uint32_t>(level);
    plan.hostile_calls = 1000 * level;
    plan.split_length = 6000u * static_cast<uint32_t>(level);
    // Steps instead of scaling: 200, 500, then 1000 for levels 3 to 6 and 2000 above. The allowed
    // growth is per cycle, so more cycles also let a small leak stand out better from a single
    // stray allocation.
    plan.lifecycle_cycles = level == 1 ? 200 : level == 2 ? 500 : level < 7 ? 1000 : 2000;
    // Odd at each level, so that the median has a true middle element: 5 at level 1, and 15 from
    // level 6 on.
    plan.timing_repeats = std::min(3 + 2 * level, 15);
    plan.allocation_rounds = 4 * level;
    // 90 s at level 1 and 120 s at level 2. The limit applies to one child, so a check that starts
    // several, such as split, can take longer in total.
    plan.timeout_seconds = 60u + 30u * static_cast<unsigned>(level);
    return plan;
}

// The table is built on first use and lives until the program ends, so the returned reference
// stays valid. A check's public name need not match its function: instances runs CheckMany. A new
// check has to be entered here to be found through this table.
const std::vector<Check>& AllChecks() {
    static const std::vector<Check> checks{
        {"open", "statuses announced at open; outputs announced steady hold their value",
         CheckOpen},
        {"buffers",
         "rates x blocks, fixed and varying: every output written, finite, nothing past the run, "
         "inputs untouched",
         CheckBuffers},
        {"split", "the same render cut into other blocks or at event times is bit-identical",
         CheckSplit},
        {"determinism", "two runs and two instances give identical output", CheckDeterminism},
        {"hostile",
         "random pin-change streams with hostile values, then recovery on ordinary input",
         CheckHostile},
        {"allocations", "no heap allocation inside process calls", CheckAllocations},
        {"lifecycle", "create/open/close many times without a leak", CheckLifecycle},
        {"instances", "200 instances open at once", CheckMany},
        {"subnormal", "subnormal input costs at most 2x normal input", CheckSubnormal},
        {"sleep", "outputs at zero when asking for sleep, resumed on change", CheckSleep},
        {"absurd-rates", "rates of 0, negative, NaN, infinite or huge neither crash nor hang",
         CheckAbsurdRates},
    };
    return checks;
}

}  // namespace vxvalidate
