// Output that depends only on input and settings: not on how the host cuts blocks, not on
// the process or on other instances.
#include <algorithm>

#include "CheckSupport.h"

namespace vxvalidate {

// ---------------------------------------------------------------------------------------------
// split: the same render cut into different blocks, and at event times, is bit-identical.

namespace {

// One way of choosing the length of each call. A positive fixed is used as the length itself.
struct SplitPattern {
    std::string name;
    int32_t fixed;  // 0: random lengths; -1: cut at every event
};

// The seed travels with the scenario because CheckSplit uses it again for the random cuts and
// prints it when renders differ.
struct SplitScenario {
    std::string name;
    uint64_t seed;
    Scenario scenario;
};

// The scenarios every level compares, whatever the seed: every input streaming (a setting
// smoothed once per call shows only while it moves) and every setting held at a value away
// from its default (a smoothing that starts from the default shows only then); then random
// mixes, more of them at higher levels.
std::vector<SplitScenario> SplitScenarios(const CheckContext& context, uint64_t seed) {
    // Pins declared steady-pin or rebuild-pin are given no noise or constant of their own in the
    // two fixed scenarios, and their names are handed to Ordinary for the random mixes.
    const std::vector<std::string> held =
        Joined(context.profile.steady_pins, context.profile.rebuild_pins);
    const uint32_t length = context.plan.split_length;
    const auto changes = static_cast<int32_t>(length / 1500);
    std::vector<SplitScenario> scenarios;
    for (int kind = 0; kind < 2; ++kind) {
        const uint64_t kind_seed = Mix(seed, static_cast<uint64_t>(kind));
        ScenarioBuilder builder(context.pins, length, kind_seed);
        std::uniform_real_distribution<float> level(-0.8f, 0.8f);
        for (const vxhost::PinDescription& pin : context.pins) {
            if (!builder.IsSampleInput(pin.index) ||
                std::find(held.begin(), held.end(), pin.name) != held.end())
                continue;
            // The first scenario puts noise on every free input. The second keeps noise only on
            // the signal pin, so there is still something to process, and gives each other free
            // input one constant between -0.8 and 0.8.
            if (kind == 0 || pin.index == builder.SignalPin()) {
                // Noise on a setting is centred on a random value within 0.4 of zero (0.8 * 0.5),
                // while the signal pin is centred on zero. The draws come from the builder's own
                // generator, so the seed fixes them too.
                builder.Noise(
                    pin.index,
                    pin.index == builder.SignalPin() ? 0.0f : level(builder.Random()) * 0.5f, 0.5f);
            } else {
                builder.Constant(pin.index, level(builder.Random()));
            }
        }
        builder.RandomItems();
        builder.RandomChanges(changes);
        scenarios.push_back({kind == 0 ? "every input streaming"
                                       : "settings held away from "
                                         "their defaults",
                             kind_seed, builder.Take()});
    }
    // Levels 1 and 2 add one mix, levels 3 to 5 two, level 6 three. Their seeds start at 10 to
    // stay apart from 0 and 1, used by the two scenarios above.
    for (int mix = 0; mix < 1 + context.level / 3; ++mix) {
        const uint64_t mix_seed = Mix(seed, 10 + static_cast<uint64_t>(mix));
        ScenarioBuilder builder(context.pins, length, mix_seed);
        builder.Ordinary(held);
        builder.RandomItems();
        builder.RandomChanges(changes);
        scenarios.push_back({"random mix " + std::to_string(mix + 1), mix_seed, builder.Take()});
    }
    return scenarios;
}

}  // namespace

// Renders each scenario once per pattern, each time in a new child, and compares every render with
// that of the first pattern. Level 1 starts 1 rate x 3 scenarios x 7 patterns = 21 children, level
// 5 starts 3 x 4 x 7 = 84. The first failure or difference ends the check.
CheckResult CheckSplit(const CheckContext& context) {
    // The block announced to the module is the same for every pattern and is also the longest call
    // made, so only the lengths of the calls differ between renders.
    const int32_t block = 2048;
    std::vector<float> rates{48000.0f};
    if (context.level >= 3) rates.push_back(44100.0f);
    // The remainder keeps the index within the plan's rates. The pick may repeat one of the two
    // rates already listed.
    if (context.level >= 5)
        rates.push_back(context.plan.rates[Mix(context.seed, 7) % context.plan.rates.size()]);
    // The first entry is the reference for the others, and the failure message names it as
    // patterns[0].
    const std::vector<SplitPattern> patterns{{"blocks of 64", 64},     {"blocks of 1", 1},
                                             {"blocks of 21", 21},     {"blocks of 300", 300},
                                             {"blocks of 2048", 2048}, {"random blocks", 0},
                                             {"cut at each event", -1}};
    const std::vector<std::string> names = OutputNames(context);
    const std::vector<std::string> held =
        Joined(context.profile.steady_pins, context.profile.rebuild_pins);
    std::string note;
    size_t compared = 0;
    for (size_t r = 0; r < rates.size(); ++r) {
        for (const SplitScenario& split : SplitScenarios(context, Mix(context.seed, 200 + r))) {
            const Scenario& scenario = split.scenario;
            const uint64_t seed = split.seed;
            ++compared;
            std::string reference;
            for (const SplitPattern& pattern : patterns) {
                // A forked child works on its own copy of the parent's memory, so state that one
                // render leaves in the module's library cannot reach the next and pass for an
                // effect of the cutting.
                const ChildOutcome outcome = RunInChild(
                    [&]() -> std::string {
                        Rig rig(context.library, rates[r], block);
                        rig.SetSeed(seed);
                        rig.SetLabel(pattern.name + ", " + EventList(scenario));
                        rig.Record(true);
                        ReportProgress(rig.Where());
                        rig.Open(scenario);
                        // Seeded inside the child from the scenario's seed, so the random cuts can
                        // be repeated from the seed in a failure message.
                        std::mt19937_64 random(seed);
                        std::uniform_int_distribution<int32_t> lengths(1, block);
                        rig.RunScenario([&](uint64_t, uint32_t clock, uint32_t next_event) {
                            // With fixed at -1, a clock of 1000 and the next event at 1300 give a
                            // call of 300 frames, and an event at 5000 gives 2048, the most
                            // allowed. When no event lies ahead, the lengths are random, as for
                            // fixed 0. Each return must be an int32_t, since the lambda's return
                            // type is deduced from all of them.
                            if (pattern.fixed > 0) return pattern.fixed;
                            if (pattern.fixed < 0 && next_event != UINT32_MAX &&
                                next_event > clock) {
                                return static_cast<int32_t>(
                                    std::min<uint32_t>(next_event - clock, block));
                            }
                            return lengths(random);
                        });
                        return Serialise(rig.Recorded());
                    },
                    context.plan.timeout_seconds);
                // The text is a recording only if the child passed, otherwise it is a message, so
                // the outcome must be tested before the text is stored or compared.
                if (outcome.kind != Kind::kPassed) return FromOutcome(outcome);
                if (reference.empty()) {
                    reference = outcome.text;
                    continue;
                }
                const std::string difference =
                    FirstDifference(reference, outcome.text, scenario.length, names);
                if (!difference.empty()) {
                    return Failed(pattern.name + " differ from " + patterns[0].name + " at " +
                                  difference + " | " + split.name + ", rate " +
                                  FormatRate(rates[r]) + ", announced block " +
                                  std::to_string(block) + ", seed " + std::to_string(seed) + ", " +
                                  EventList(scenario));
                }
            }
        }
    }
    note = std::to_string(compared) + " scenarios, " + std::to_string(patterns.size()) +
           " ways of cutting each";
    // The note has no semicolon until the first name is added, which is how that name gets the
    // heading and later ones a comma: "3 scenarios, 7 ways of cutting each; held steady: A, B".
    for (const std::string& name : held)
        note += (note.find(';') == std::string::npos ? "; held steady: " : ", ") + name;
    return Passed(note);
}
// ---------------------------------------------------------------------------------------------
// determinism: two runs in fresh processes, and two instances side by side, give the same output.

CheckResult CheckDeterminism(const CheckContext& context) {
    const uint64_t seed = Mix(context.seed, 300);
    const int32_t block = 256;
    // Half the split length, but at least 4096 samples: level 1 would give 3000 and gets 4096,
    // level 3 gets 9000.
    ScenarioBuilder builder(context.pins, std::max<uint32_t>(context.plan.split_length / 2, 4096),
                            seed);
    builder.Ordinary(context.profile.rebuild_pins);
    builder.RandomItems();
    builder.RandomChanges(6);
    const Scenario scenario = builder.Take();
    const std::vector<std::string> names = OutputNames(context);
    const std::string where =
        " | rate 48000 Hz, block 256, seed " + std::to_string(seed) + ", " + EventList(scenario);
    // Run twice without any change, so scenario, seed and call lengths are equal and a difference
    // can only come from the module or its surroundings.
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
            // Both instances live in one child, so they share whatever the library keeps for the
            // whole process. a opens first, as the single instance does in the solo runs, which is
            // what makes its output comparable with theirs.
            Rig a(context.library, 48000.0f, block);
            Rig b(context.library, 48000.0f, block);
            a.Record(true);
            b.Record(true);
            a.Open(scenario);
            b.Open(scenario);
            // Both clocks advance by the same frames, so testing a's is enough. The last call is
            // shortened to stop exactly at the end: 9000 samples are 35 calls of 256 and one of
            // 40.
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
    // The payload is a's recording followed by b's. Cutting it in the middle is right only while
    // both serialise to the same size, so the two rigs must record the same outputs over the same
    // length.
    const std::string a = pair.text.substr(0, pair.text.size() / 2);
    const std::string b = pair.text.substr(pair.text.size() / 2);
    // a is compared with the solo run before it is compared with b. A mismatch here points to
    // interference between instances, because a had the same input and the same calls as when it
    // ran alone.
    difference = FirstDifference(first.text, a, scenario.length, names);
    if (!difference.empty()) {
        return Failed("a second instance processed in turns changed the first one's output at " +
                      difference + where);
    }
    // This stands after the comparison with the solo run on purpose: a shared generator excuses a
    // difference between a and b, but not a change in a caused by b.
    if (context.profile.shared_generator) {
        return Passed(
            "two runs identical; instances share a generator at open, so two instances are not "
            "compared");
    }
    difference = FirstDifference(a, b, scenario.length, names);
    if (!difference.empty()) return Failed("two instances differ at " + difference + where);
    return Passed("two runs and two instances identical");
}

}  // namespace vxvalidate
