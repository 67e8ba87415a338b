// What every module owes its host in every call: statuses announced at open, buffers
// written and left alone as promised, and sleep that is silent and wakes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "CheckSupport.h"

namespace vxvalidate {

// ---------------------------------------------------------------------------------------------
// open: the statuses a module announces at open, and that an output announced steady holds.

CheckResult CheckOpen(const CheckContext& context) {
    // The body runs in a child and captures context by reference. The string it returns becomes
    // the note of a passed check. A rule that is broken is raised through rig.Fail or a
    // CheckFailure, so reaching a return statement means that the steps before it held.
    return InChild(context, [&]() -> std::string {
        // The scenario lasts 8 * 256 = 2048 samples, which is exactly the first call plus the
        // seven calls of the steady loop further down. Changing the number of calls or the block
        // means changing this length with them.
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
        // The requests made during open were copied before the call, and those read after it are
        // appended, so the list keeps its order in time. The loop below relies on that order: a
        // later status for a pin overwrites an earlier one.
        requests.insert(requests.end(), rig.Host().Requests().begin(), rig.Host().Requests().end());
        // -1 means that no status has arrived. It has to differ from 0, which is itself a valid
        // status.
        std::vector<int32_t> announced(context.pins.size(), -1);
        for (const vxhost::HostRequest& request : requests) {
            if (request.opcode != HOST_PIN_STATUS) continue;
            const bool known =
                request.index >= 0 && static_cast<size_t>(request.index) < context.pins.size();
            // known is tested first so that an index out of range never reaches context.pins. The
            // checks below index pins with request.index without testing it again, so they depend
            // on Fail not returning.
            if (!known || !context.pins[static_cast<size_t>(request.index)].IsOutput()) {
                rig.Fail("status " + std::to_string(request.value) + " announced for pin " +
                         std::to_string(request.index) + ", which is not an output");
            }
            if (request.value < STATUS_STEADY || request.value > STATUS_STREAMING) {
                rig.Fail("status " + std::to_string(request.value) + " announced for output '" +
                         context.pins[static_cast<size_t>(request.index)].name +
                         "' (statuses are 0, 1 and 2)");
            }
            // The request carries its time stamp in ptr, and clock is the sample clock recorded
            // with it. The two must be equal: a status stamped 256 while the clock stands at 0
            // fails.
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
            // An announcement is accepted from open or from the first call, but no later. An
            // output still at -1 here fails even if its status would come in the second call.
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
                // The status is read after the call, so an output that is steady by then must have
                // held one value through the whole block just rendered.
                if (rig.Host().OutputStatus(output) != STATUS_STEADY) continue;
                for (float sample : rig.LastOutput(output)) {
                    float& first = held[static_cast<size_t>(output)];
                    // NaN marks an output with no reference value yet, and the first steady sample
                    // fills it in. Later calls compare with that same value, so a drift across
                    // calls is found as well as a change inside one block.
                    if (std::isnan(first)) first = sample;
                    // The comparison is by bits, not by ==, so a step from 0.0 to -0.0 counts as a
                    // change.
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
    return InChild(context, [&]() -> std::string {
        uint64_t case_number = 0;
        int32_t combinations = 0;
        std::string first_failure;
        std::vector<std::string> failing;  // every failing combination, for the summary
        for (float rate : context.plan.rates) {
            for (int32_t block : context.plan.blocks) {
                for (int varying = 0; varying < 2; ++varying) {
                    const uint64_t seed = Mix(context.seed, 100 + case_number++);
                    // At least three full blocks are rendered however large the block is. At level
                    // 1, where min_samples is 2048, a block of 64 gives 2048 samples and a block
                    // of 16384 gives 49152.
                    const uint32_t length = std::max<uint32_t>(context.plan.min_samples,
                                                               3u * static_cast<uint32_t>(block));
                    ScenarioBuilder builder(context.pins, length, seed);
                    builder.Ordinary(context.profile.rebuild_pins);
                    builder.RandomItems();
                    // The number of changes grows with the length: 2048 samples get 2 and 49152
                    // samples get 2 + 12 = 14.
                    builder.RandomChanges(2 + static_cast<int32_t>(length / 4096));
                    const Scenario scenario = builder.Take();
                    Rig rig(context.library, rate, block);
                    rig.SetSeed(seed);
                    rig.SetLabel(std::string(varying ? "varying" : "fixed") + " blocks, " +
                                 EventList(scenario));
                    // Sent before the module is opened, because all combinations share one child.
                    // If the module crashes or hangs, this text is what tells the parent which
                    // combination was running.
                    ReportProgress(rig.Where());
                    std::mt19937_64 random(seed);
                    // Both ends are included, so a varying call has from 1 to block frames. With a
                    // block of 1 the varying case therefore makes the same calls as the fixed one.
                    std::uniform_int_distribution<int32_t> frames(1, block);
                    ++combinations;
                    try {
                        rig.Open(scenario);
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
        if (!failing.empty()) {
            std::string list;
            // At most 24 combinations are listed, but the count in the message is the full one.
            // Only the first failure keeps its complete text.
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
// sleep: outputs at zero when the module asks for sleep, and it resumes on a change.

CheckResult CheckSleep(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 900);
        const int32_t block = 256;
        // The run has three phases, each a whole number of blocks: streaming for samples 0 to
        // 2047, steady for 2048 to 6143, streaming again for 6144 to 8191. No call straddles two
        // phases, so the clock at the start of a call is enough to tell its phase.
        const uint32_t streaming = 8 * block;
        const uint32_t steady_end = streaming + 16 * block;
        const uint32_t length = steady_end + 8 * block;
        ScenarioBuilder builder(context.pins, length, seed);
        std::vector<int32_t> inputs;
        for (const vxhost::PinDescription& pin : context.pins) {
            if (!builder.IsSampleInput(pin.index)) continue;
            // Pins declared as rebuild-pin get neither noise nor change events in this check.
            const bool held = context.profile.Names(context.profile.rebuild_pins, pin.name);
            if (!held) {
                builder.Noise(pin.index, pin.DefaultSample(), 0.3f);
                inputs.push_back(pin.index);
            }
        }
        Scenario scenario = builder.Take();
        for (int32_t pin : inputs) {
            auto& signal = scenario.inputs[static_cast<size_t>(pin)];
            // The signal must really be constant where the event says steady, so the noise in the
            // middle phase is overwritten with the pin's default before the two events are added.
            std::fill(signal.begin() + streaming, signal.begin() + steady_end,
                      context.pins[static_cast<size_t>(pin)].DefaultSample());
            scenario.events.push_back({streaming, EVENT_PIN_CHANGE, pin, STATUS_STEADY, 0});
            scenario.events.push_back({steady_end, EVENT_PIN_CHANGE, pin, STATUS_STREAMING, 0});
        }
        // The events were added in pairs, pin by pin, so with two inputs the times run 2048, 6144,
        // 2048, 6144. Sorting puts them back in time order before the scenario is opened.
        SortEvents(scenario.events);
        Rig rig(context.library, 48000.0f, block);
        rig.SetSeed(seed);
        rig.SetLabel("inputs streaming, steady from sample " + std::to_string(streaming) +
                     ", streaming again from " + std::to_string(steady_end));
        rig.Open(scenario);
        const std::vector<int32_t> outputs = rig.SampleOutputs();
        std::vector<char> sounded(outputs.size(), 0);
        std::vector<char> resumed(outputs.size(), 0);
        int32_t sleep_calls = 0;
        uint32_t first_sleep = 0;
        while (rig.Clock() < length) {
            const uint32_t at = rig.Clock();
            rig.Call(block);
            const bool asked = rig.Host().CountRequests(HOST_SLEEP) > 0;
            for (size_t o = 0; o < outputs.size(); ++o) {
                const std::vector<float> output = rig.LastOutput(outputs[o]);
                // Zero is tested by value: -0.0 passes as silence, while a NaN counts as nonzero.
                const bool nonzero =
                    std::any_of(output.begin(), output.end(), [](float v) { return v != 0.0f; });
                if (at < streaming && nonzero) sounded[o] = 1;
                if (at >= steady_end && nonzero) resumed[o] = 1;
                // The whole block of the call that asks for sleep must already be zero, in
                // whichever phase the request comes. A tail that reaches zero halfway through that
                // block is too early.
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
            // The counter is increased only when the module asked, so first_sleep keeps the
            // starting clock of the first call that did.
            if (asked && sleep_calls++ == 0) first_sleep = at;
        }
        for (size_t o = 0; o < outputs.size(); ++o) {
            // Only an output that was heard in the first phase has to be heard again in the last.
            // One that is silent on this input throughout is not held to resuming.
            if (sounded[o] && !resumed[o]) {
                rig.Fail("output '" + context.pins[static_cast<size_t>(outputs[o])].name +
                         "' stayed silent after the inputs streamed again");
            }
        }
        if (sleep_calls == 0) return "never asks to sleep";
        return "asked to sleep from sample " + std::to_string(first_sleep) +
               ", resumed on the change";
    });
}

}  // namespace vxvalidate
