// Every setting does something: each item of a list changes the output for some ordinary
// input, and a step in each sample input changes it. A list the module ignores, or an input it
// never reads, is a broken promise to the user turning the knob.
#include <algorithm>
#include <sstream>

#include "CheckSupport.h"

namespace vxvalidate {

namespace {

// A low rate, so that three seconds stay cheap: a setting may take a second to be heard (a
// gate's hold time keeps it open that long after its threshold rises).
constexpr float kRate = 8000.0f;
constexpr int32_t kBlock = 256;
constexpr uint32_t kLength = 96 * kBlock;

// The inputs tried: the signal as noise with everything else at its default, then every other
// sample input streaming around its default as well; each of those again with one other list
// at each of its items in turn (an item may matter only in some mode: the ladder's X tap
// equals tap 5 when the resonance is taken after stage 5).
std::vector<Scenario> OrdinaryInputs(const CheckContext& context, int32_t skip_list) {
    std::vector<Scenario> plain;
    for (int32_t n = 0; n < 2; ++n) {
        ScenarioBuilder builder(context.pins, kLength, Mix(context.seed, 1100 + n));
        const int32_t signal = builder.SignalPin();
        for (const vxhost::PinDescription& pin : context.pins) {
            if (!builder.IsSampleInput(pin.index)) continue;
            if (pin.index == signal) {
                builder.Noise(pin.index, 0.0f, n == 0 ? 0.5f : 0.9f);
            } else if (n > 0 && !context.profile.Names(context.profile.rebuild_pins, pin.name)) {
                const float center = std::clamp(pin.DefaultSample(), -0.7f, 0.7f);
                builder.Noise(pin.index, center, 0.3f);
            }
        }
        plain.push_back(builder.Take());
    }
    std::vector<Scenario> inputs;
    for (const std::vector<int32_t>& items : ListVariations(context, skip_list)) {
        for (Scenario scenario : plain) {
            scenario.initial_value = items;
            inputs.push_back(std::move(scenario));
        }
    }
    return inputs;
}

std::string Render(const CheckContext& context, const Scenario& scenario) {
    Rig rig(context.library, kRate, kBlock);
    rig.SetLabel(EventList(scenario, 4));
    rig.Record(true);
    rig.Open(scenario);
    rig.RunScenario([](uint64_t, uint32_t, uint32_t) { return kBlock; });
    return Serialise(rig.Recorded());
}

// Items of `pin` that gave the same output as another item for every input tried.
std::string IgnoredItems(const CheckContext& context, const vxhost::PinDescription& pin,
                         const std::vector<Scenario>& inputs) {
    const size_t count = pin.items.size();
    // distinct[a][b]: some input told items a and b apart.
    std::vector<std::vector<char>> distinct(count, std::vector<char>(count, 0));
    for (const Scenario& input : inputs) {
        std::vector<std::string> outputs;
        for (const auto& item : pin.items) {
            Scenario scenario = input;
            scenario.initial_value[static_cast<size_t>(pin.index)] = item.value;
            outputs.push_back(Render(context, scenario));
        }
        bool all = true;
        for (size_t a = 0; a < count; ++a) {
            for (size_t b = 0; b < count; ++b) {
                distinct[a][b] |= outputs[a] != outputs[b];
                all = all && (a == b || distinct[a][b]);
            }
        }
        if (all) return {};  // every pair told apart already
    }
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = a + 1; b < count; ++b) {
            if (!distinct[a][b]) {
                return "list '" + pin.name + "': items " + ItemLabel(pin, pin.items[a].value) +
                       " and " + ItemLabel(pin, pin.items[b].value) + " give the same output";
            }
        }
    }
    return {};
}

// Whether a step of the sample input `pin` halfway through changes the output for some input:
// steps up and down by 3 V, and to near full scale (a threshold may sit above the signal).
std::string IgnoredStep(const CheckContext& context, const vxhost::PinDescription& pin,
                        const std::vector<Scenario>& inputs) {
    const float from = pin.DefaultSample();
    std::vector<float> targets{from + 0.3f, from - 0.3f, 0.95f, -0.95f};
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](float to) { return to > 1.0f || to < -1.0f || to == from; }),
                  targets.end());
    for (const Scenario& input : inputs) {
        Scenario steady = input;
        steady.inputs[static_cast<size_t>(pin.index)].assign(kLength, from);
        steady.initial_status[static_cast<size_t>(pin.index)] = STATUS_STEADY;
        const std::string unchanged = Render(context, steady);
        for (float to : targets) {
            Scenario stepped = steady;
            auto& step = stepped.inputs[static_cast<size_t>(pin.index)];
            std::fill(step.begin() + kLength / 2, step.end(), to);
            stepped.events.push_back({kLength / 2, EVENT_PIN_CHANGE, pin.index, STATUS_SINGLE, 0});
            SortEvents(stepped.events);
            if (Render(context, stepped) != unchanged) return {};
        }
    }
    std::ostringstream text;
    text << "input '" << pin.name << "': no step from " << from * 10.0f << " V (to";
    for (float to : targets) text << " " << to * 10.0f << " V";
    text << ") at sample " << kLength / 2 << " changes the output";
    return text.str();
}

}  // namespace

CheckResult CheckSettings(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        ScenarioBuilder probe(context.pins, 1, 0);
        const int32_t signal = probe.SignalPin();
        std::vector<std::string> faults;
        int32_t lists = 0;
        int32_t settings = 0;
        for (const vxhost::PinDescription& pin : context.pins) {
            if (context.profile.Names(context.profile.silent_pins, pin.name)) continue;
            std::string fault;
            if (probe.IsListInput(pin.index) && pin.items.size() > 1) {
                ++lists;
                fault = IgnoredItems(context, pin, OrdinaryInputs(context, pin.index));
            } else if (probe.IsSampleInput(pin.index) && pin.index != signal) {
                ++settings;
                fault = IgnoredStep(context, pin, OrdinaryInputs(context, -1));
            }
            if (!fault.empty()) faults.push_back(fault);
        }
        if (!faults.empty()) {
            std::string text;
            for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
            throw CheckFailure(text +
                               " (for every input tried: noise with each other list at "
                               "each item, at 8000 Hz, block 256, seed " +
                               std::to_string(Mix(context.seed, 1100)) +
                               "; a setting that by design changes no sound is declared "
                               "silent-pin)");
        }
        return std::to_string(lists) + " lists, every item distinct; " + std::to_string(settings) +
               " sample settings, each step heard";
    });
}

}  // namespace vxvalidate
