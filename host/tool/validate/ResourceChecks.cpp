// What a module may not take on the audio thread, and what it must give back when closed.
#include <algorithm>
#include <sstream>

#include "AudioThreadCounter.h"
#include "CheckSupport.h"

namespace vxvalidate {

// ---------------------------------------------------------------------------------------------
// realtime: no heap, lock, sleep or blocking call in any call a host makes on the audio thread.

namespace {

// One round of the realtime check, `length` samples from `start`: every list input switches to
// its next item, streaming inputs turn single and streaming again, then every streaming input
// goes steady at its default long enough for a module to ask for sleep, and streams again
// (which resumes it).
void AddRealtimeRound(const CheckContext& context, Scenario& scenario, uint32_t start,
                      uint32_t length, int32_t block, int32_t round, uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto at = [&](uint32_t offset) { return start + offset % length; };
    const auto b = static_cast<uint32_t>(block);
    for (const vxhost::PinDescription& pin : context.pins) {
        if (pin.IsOutput()) continue;
        const auto i = static_cast<size_t>(pin.index);
        if (pin.IsList() && !pin.items.empty()) {
            const auto item = static_cast<size_t>(round) % pin.items.size();
            scenario.events.push_back({at(b + static_cast<uint32_t>(random() % b)),
                                       EVENT_PIN_CHANGE, pin.index, STATUS_SINGLE,
                                       pin.items[item].value});
        }
        if (!pin.IsSample() || scenario.initial_status[i] != STATUS_STREAMING) continue;
        scenario.events.push_back({at(2 * b + static_cast<uint32_t>(random() % b)),
                                   EVENT_PIN_CHANGE, pin.index, STATUS_SINGLE, 0});
        scenario.events.push_back({at(4 * b), EVENT_PIN_CHANGE, pin.index, STATUS_STREAMING, 0});
        // The quiet stretch: blocks 6 to 18 of the round.
        std::vector<float>& signal = scenario.inputs[i];
        std::fill(signal.begin() + at(6 * b), signal.begin() + at(18 * b), pin.DefaultSample());
        scenario.events.push_back({at(6 * b), EVENT_PIN_CHANGE, pin.index, STATUS_STEADY, 0});
        scenario.events.push_back({at(18 * b), EVENT_PIN_CHANGE, pin.index, STATUS_STREAMING, 0});
    }
}

}  // namespace

CheckResult CheckRealtime(const CheckContext& context) {
    if (!AudioThreadCountingAvailable())
        return {State::kSkipped, "audio-thread counting is off in sanitizer builds"};
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 500);
        const int32_t block = 256;
        const int32_t rounds = context.plan.allocation_rounds;
        const auto round_length = static_cast<uint32_t>(24 * block);
        ScenarioBuilder builder(context.pins, round_length * static_cast<uint32_t>(rounds), seed);
        builder.Ordinary(context.profile.rebuild_pins);
        builder.RandomItems();
        Scenario scenario = builder.Take();
        for (int32_t r = 0; r < rounds; ++r) {
            AddRealtimeRound(context, scenario, static_cast<uint32_t>(r) * round_length,
                             round_length, block, r, Mix(seed, 1 + static_cast<uint64_t>(r)));
        }
        SortEvents(scenario.events);
        // The same scenario at the block sizes hosts use, the smallest and a large one: a
        // module may set up lazily only for some sizes.
        const int32_t sizes[] = {block, 1, 64, 4096};
        for (float rate : {48000.0f, 44100.0f}) {
            for (int32_t size : sizes) {
                Rig rig(context.library, rate, size);
                rig.SetSeed(seed);
                rig.SetLabel(EventList(scenario, 4));
                rig.CountAudioThread(true);
                rig.Open(scenario);
                rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return size; });
            }
        }
        return std::to_string(scenario.length) +
               " samples in calls of 256, 1, 64 and 4096 "
               "samples at 48000 and 44100 Hz, every call counted from the first, " +
               std::to_string(scenario.events.size()) + " pin changes, sleep and resume";
    });
}

// ---------------------------------------------------------------------------------------------
// lifecycle: create/open/close many times with no leak.

CheckResult CheckLifecycle(const CheckContext& context) {
    if (HeapBytesInUse() == 0)
        return {State::kSkipped, "heap figures are not available in sanitizer builds"};
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 600);
        ScenarioBuilder builder(context.pins, 64, seed);
        builder.Ordinary(context.profile.rebuild_pins);
        const Scenario scenario = builder.Take();
        const int32_t warm = 20;
        const int32_t cycles = context.plan.lifecycle_cycles;
        size_t before = 0;
        for (int32_t cycle = 0; cycle < warm + cycles; ++cycle) {
            if (cycle == warm) before = HeapBytesInUse();
            Rig rig(context.library, 48000.0f, 64);
            rig.SetSeed(seed);
            if (cycle % 2 == 0) {  // every other instance is closed without having been opened
                rig.Open(scenario);
                rig.Call(64);
            }
        }
        const size_t after = HeapBytesInUse();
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

}  // namespace vxvalidate
