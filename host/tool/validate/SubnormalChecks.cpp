// Subnormal numbers: none in a module's output, on any processor, and what they cost where the
// processor makes them slow.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "CheckSupport.h"

namespace vxvalidate {

// The normal input a subnormal one is set against: the same noise at a level still far above
// the subnormal range (2^-100), so that a module behaves alike on both (a gate stays shut, a
// rate reads as near zero) and only the numbers' form differs. Gains down to 1e-7 keep it
// normal.
constexpr float kQuietNormal = 1e-30f;
constexpr float kSubnormal = 1e-39f;

// ---------------------------------------------------------------------------------------------
// subnormal-values: after a loud burst fades to silence no output sample is subnormal. A state
// decaying without a flush passes through the subnormal range (and a one-pole filter sticks there);
// on processors that pay for subnormal arithmetic that costs dozens of times the normal work, so it
// is judged by value on every machine.

namespace {

// The list settings tried: the defaults, each item of each list with the others at their
// defaults, and random combinations.
std::vector<std::vector<int32_t>> ItemSets(const CheckContext& context, uint64_t seed) {
    std::vector<std::vector<int32_t>> sets = ListVariations(context);
    for (int n = 0; n < 2 * context.level; ++n) {
        ScenarioBuilder random(context.pins, 1, Mix(seed, 1 + static_cast<uint64_t>(n)));
        random.RandomItems();
        sets.push_back(random.Take().initial_value);
    }
    return sets;
}

std::string ItemText(const CheckContext& context, const std::vector<int32_t>& items) {
    std::string text;
    for (const vxhost::PinDescription& pin : context.pins) {
        if (pin.IsOutput() || !pin.IsList()) continue;
        text += (text.empty() ? "" : ", ") + pin.name + " " +
                ItemLabel(pin, items[static_cast<size_t>(pin.index)]);
    }
    return text.empty() ? "no lists" : text;
}

}  // namespace

CheckResult CheckSubnormalValues(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 850);
        const float rate = 48000.0f;
        const int32_t block = 256;
        const auto burst = static_cast<uint32_t>(rate / 10);
        const auto length = static_cast<uint32_t>(rate * 3);  // long enough to fade through
        const std::vector<std::vector<int32_t>> item_sets = ItemSets(context, seed);
        for (size_t set = 0; set < item_sets.size(); ++set) {
            ScenarioBuilder builder(context.pins, length, Mix(seed, 100 + set));
            const int32_t signal = builder.SignalPin();
            if (signal < 0) return "no sample input";
            builder.Noise(signal, 0.0f, 0.9f);
            Scenario scenario = builder.Take();
            scenario.initial_value = item_sets[set];
            auto& input = scenario.inputs[static_cast<size_t>(signal)];
            std::fill(input.begin() + burst, input.end(), 0.0f);
            scenario.events.push_back({burst, EVENT_PIN_CHANGE, signal, STATUS_STEADY, 0});
            Rig rig(context.library, rate, block);
            rig.SetSeed(seed);
            rig.SetLabel("a burst of noise on '" + context.pins[static_cast<size_t>(signal)].name +
                         "', then silence, " + ItemText(context, item_sets[set]));
            ReportProgress(rig.Where());
            rig.Open(scenario);
            // The rig fails on the first subnormal output sample for normal input.
            rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; });
        }
        return std::to_string(item_sets.size()) +
               " list settings, each a burst of noise fading for 3 s at 48000 Hz: no subnormal "
               "output";
    });
}

// ---------------------------------------------------------------------------------------------
// subnormal: subnormal input costs at most twice what normal input costs.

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
    auto fastest = [&](const std::vector<float>& in) {
        double best = std::numeric_limits<double>::max();
        for (int repeat = 0; repeat < 9; ++repeat) {
            const auto start = std::chrono::steady_clock::now();
            for (int pass = 0; pass < 16; ++pass) {
                for (size_t i = 0; i < kCount; ++i) out[i] = gain * in[i];
                asm volatile("" : : "r"(out.data()) : "memory");
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    };
    return fastest(subnormal) / std::max(fastest(normal), 1e-12);
}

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
        auto base = [&](uint64_t salt) {
            ScenarioBuilder builder(context.pins, length, Mix(seed, salt));
            builder.Ordinary(Joined(context.profile.steady_pins, context.profile.rebuild_pins));
            for (const vxhost::PinDescription& pin : context.pins) {
                if (builder.IsSampleInput(pin.index) && pin.index != builder.SignalPin())
                    builder.Default(pin.index);
            }
            return builder;
        };
        uint64_t salt = 1;
        for (const vxhost::PinDescription& pin : context.pins) {
            ScenarioBuilder normal = base(salt);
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
                std::fill(tail.inputs[static_cast<size_t>(pin.index)].begin() + block,
                          tail.inputs[static_cast<size_t>(pin.index)].end(), 0.0f);
                cases.push_back(
                    {"input '" + pin.name + "' decaying to silence", cases.back().normal, tail});
            }
        }
        std::string note;
        for (const TimingCase& timing : cases) {
            Rig normal(context.library, 48000.0f, block);
            Rig subnormal(context.library, 48000.0f, block);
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
                auto median = [](std::vector<double> times) {
                    std::sort(times.begin(), times.end());
                    return times[times.size() / 2];
                };
                return median(subnormal_times) / std::max(median(normal_times), 1e-9);
            };
            double ratio = measure();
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

}  // namespace vxvalidate
