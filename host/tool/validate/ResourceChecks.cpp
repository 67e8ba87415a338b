// What a module may not take on the audio thread, and what it must give back when closed.
#include "CheckSupport.h"

#include <sstream>
#include "AllocationCounter.h"

namespace vxvalidate {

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
                if (changes.IsSampleInput(pin.index) &&
                    scenario.initial_status[static_cast<size_t>(pin.index)] == STATUS_STREAMING) {
                    changes.Noise(pin.index, 0.0f, 0.5f);  // marks the pin streaming
                }
            }
            changes.RandomChanges(2);
            for (ScheduledEvent event : changes.Take().events) {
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
