// Hostile pin changes, absurd rates and many instances: nothing crashes, hangs or stays
// broken once input is ordinary again.
#include <chrono>
#include <climits>
#include <limits>

#include "CheckSupport.h"

namespace vxvalidate {

// ---------------------------------------------------------------------------------------------
// hostile: random pin-change streams with hostile values, then recovery on ordinary input.

float HostileValue(std::mt19937_64& random) {
    // Mixes values that break arithmetic with a few harmless ones. 1e-40 and -1e-39 lie below the
    // smallest normal float, about 1.18e-38, so they arrive as subnormals.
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
    // One draw in four is an arbitrary 32-bit pattern; the others come from the table, which
    // crowds around the limits of 16-bit and 32-bit integers.
    if (random() % 4 == 0) return static_cast<int32_t>(random());
    return kValues[random() % (sizeof kValues / sizeof kValues[0])];
}

// Starts from a builder's plain scenario and overwrites its signals, statuses and events. The
// length must be at least 1, because event times are drawn from 0 to length - 1, and the block
// must be positive for the stretch lengths.
Scenario HostileScenario(const CheckContext& context, uint32_t length, int32_t block,
                         uint64_t seed) {
    ScenarioBuilder builder(context.pins, length, seed);
    // A reference, not a copy: the draws here and those inside builder.RandomItem form one
    // sequence, so the seed alone reproduces the scenario.
    std::mt19937_64& random = builder.Random();
    const auto pin_count = static_cast<int32_t>(context.pins.size());
    Scenario scenario = builder.Take();
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // A stretch lasts from one sample up to four blocks, so its edges fall inside calls as well as
    // between them.
    std::uniform_int_distribution<uint32_t> stretch(1, static_cast<uint32_t>(block) * 4);
    for (const vxhost::PinDescription& pin : context.pins) {
        if (!builder.IsSampleInput(pin.index)) continue;
        std::vector<float>& input = scenario.inputs[static_cast<size_t>(pin.index)];
        for (uint32_t at = 0; at < length;) {
            const uint32_t end = std::min(length, at + stretch(random));
            // Kind 0 holds an ordinary constant, 1 holds a hostile one, 2 is noise with about one
            // hostile sample in fifty, and 3 is plain noise at half level.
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
    // About one status in five is a hostile integer, the rest are 0 to 2. Output pins get one too,
    // which Rig::Open passes over.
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
    // Gives about one event per half block: 3200 samples at block 64 make 100 events. The max
    // keeps a block of 1 from dividing by zero.
    const uint32_t count = length / static_cast<uint32_t>(std::max(1, block / 2));
    for (uint32_t n = 0; n < count; ++n) {
        ScheduledEvent event;
        event.time = when(random);
        const auto type = random() % 20;
        // Out of twenty events, on average one is EVENT_DATA, one has type 6 and eighteen are pin
        // changes.
        event.type = type == 0 ? EVENT_DATA : type == 1 ? 6 : EVENT_PIN_CHANGE;
        const auto which = random() % 10;
        // Seven events in ten go to a pin that exists, outputs included. One in ten lands just
        // past the last pin, for example 5 to 12 in a module with five pins, and two in ten take a
        // far-off number from the table.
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
        // Half of the changes to list inputs carry a valid item, so the module also switches
        // settings for real in the middle of the stream.
        if (builder.IsListInput(event.pin) && random() % 2 == 0) {
            event.value = builder.RandomItem(event.pin);
        } else {
            event.value = HostileInteger(random);
        }
        scenario.events.push_back(event);
    }
    SortEvents(scenario.events);
    // Set by hand because the signals were replaced after Take had scanned them. Rig::Call then
    // demands neither finite nor subnormal-free output, but still checks for unwritten samples,
    // overruns and changed inputs.
    scenario.finite_inputs = false;
    return scenario;
}

CheckResult CheckHostile(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const uint64_t seed = Mix(context.seed, 400);
        // Chooses the rate and block and later the length of every call, apart from the scenario's
        // own generator. The plan must list at least one rate.
        std::mt19937_64 random(seed);
        const float rate = context.plan.rates[random() % context.plan.rates.size()];
        static const int32_t kBlocks[] = {16, 64, 256};
        const int32_t block = kBlocks[random() % 3];
        // Call lengths are uniform from 1 to the block, about half a block on average, so this
        // length takes roughly hostile_calls calls: 1000 at block 64 gives 32000 samples, or some
        // 985 calls.
        const auto hostile_length =
            static_cast<uint32_t>(context.plan.hostile_calls) * static_cast<uint32_t>(block) / 2;
        const Scenario hostile = HostileScenario(context, hostile_length, block, seed);
        Rig rig(context.library, rate, block);
        rig.SetSeed(seed);
        rig.SetLabel("hostile stream");
        rig.ReportEachCall(true);
        rig.Open(hostile);
        std::uniform_int_distribution<int32_t> frames(1, block);
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return frames(random); });

        // Recovery: every input steady at its default for two blocks, then ordinary input.
        const uint32_t start = rig.Clock();
        const uint32_t calm = 2 * static_cast<uint32_t>(block);
        // Lasts 1.25 seconds at the chosen rate, 60000 samples at 48000 Hz. The floor of 16 blocks
        // matters only at very low rates, for block 256 below about 3277 Hz.
        const uint32_t ordinary = std::max<uint32_t>(static_cast<uint32_t>(rate * 1.25f),
                                                     16u * static_cast<uint32_t>(block));
        // The rig reads signals by absolute position, so this scenario must also span the samples
        // already played, although they are not read again.
        ScenarioBuilder builder(context.pins, start + calm + ordinary, Mix(seed, 1));
        const int32_t signal = builder.SignalPin();
        if (signal >= 0) builder.Noise(signal, 0.0f, 0.5f);
        Scenario recovery = builder.Take();
        if (signal >= 0) {
            const float value = context.pins[static_cast<size_t>(signal)].DefaultSample();
            // Overwrites the noise up to the end of the calm stretch, so the signal starts to move
            // exactly where the streaming event below announces it.
            std::fill(recovery.inputs[static_cast<size_t>(signal)].begin(),
                      recovery.inputs[static_cast<size_t>(signal)].begin() + start + calm, value);
        }
        // Continue does not deliver initial statuses, so these events are what clears the statuses
        // and list values the hostile stream left behind.
        for (const vxhost::PinDescription& pin : context.pins) {
            if (pin.IsOutput()) continue;
            const int32_t value = pin.IsList() ? pin.DefaultItem() : 0;
            recovery.events.push_back({start, EVENT_PIN_CHANGE, pin.index, STATUS_STEADY, value});
        }
        if (signal >= 0)
            recovery.events.push_back(
                {start + calm, EVENT_PIN_CHANGE, signal, STATUS_STREAMING, 0});
        // The clock still stands at `start`, so the steady events just added are not skipped as
        // past.
        rig.Continue(recovery);
        rig.SetLabel("recovery on ordinary input after the hostile stream (" +
                     EventList(recovery, 3) + ")");
        rig.ReportEachCall(false);
        // Bad values may linger in the module's state for a while, so non-finite output is excused
        // until the last two blocks. The other buffer checks stay in force.
        rig.CheckFinite(false);
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; },
                        recovery.length - 2 * static_cast<uint32_t>(block));
        rig.CheckFinite(true);
        rig.SetLabel("still not finite after " + std::to_string(ordinary) +
                     " samples of ordinary input");
        // Only these two blocks have to be finite: at 48000 Hz and block 256 the module has 59488
        // samples of ordinary input to recover before the last 512 are judged.
        rig.RunScenario([&](uint64_t, uint32_t, uint32_t) { return block; });
        return std::to_string(hostile.events.size()) + " hostile events at " + FormatRate(rate) +
               ", block " + std::to_string(block);
    });
}
// ---------------------------------------------------------------------------------------------
// absurd-rates: rates no host should send neither crash nor hang the module.

CheckResult CheckAbsurdRates(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        // Finite checking stays on for these rates, so ordinary finite input must still give
        // finite output, even when the rate itself is NaN or infinite.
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
            // Sent before Open, so the parent process already knows the rate if opening brings the
            // child down.
            ReportProgress(rig.Where());
            const auto started = std::chrono::steady_clock::now();
            rig.Open(scenario);
            rig.RunScenario([](uint64_t, uint32_t, uint32_t) { return 256; });
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Measured only once the run is over, so this catches a module that is far too slow
            // but does finish.
            if (seconds > 5.0) {
                rig.Fail("open and " + std::to_string(scenario.length) + " samples took " +
                         std::to_string(seconds) + " s (a runaway cost; at most 5 s)");
            }
        }
        // Written out by hand, so it has to follow any change to the table of rates above.
        return "0, -48000, NaN, +inf, 0.001, 1e7 and 3.4e38 Hz";
    });
}
// ---------------------------------------------------------------------------------------------
// many: 200 instances open at once.

CheckResult CheckMany(const CheckContext& context) {
    return InChild(context, [&]() -> std::string {
        const int32_t block = 128;
        // The rigs are held by pointer so that all instances stay alive together and do not move
        // when the vector grows.
        std::vector<std::unique_ptr<Rig>> rigs;
        for (int32_t i = 0; i < context.plan.instances; ++i) {
            const uint64_t seed = Mix(context.seed, 700 + static_cast<uint64_t>(i));
            // 8 * 128 is 1024 samples, exactly what the eight calls below use up.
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
        // Every instance gets its first call before any gets its second, so data that instances
        // wrongly share is disturbed by the others between two calls.
        for (int32_t call = 0; call < 8; ++call) {
            for (auto& rig : rigs) rig->Call(block);
        }
        // Destroys the rigs here, inside the check, so that closing many instances is exercised
        // before success is reported.
        rigs.clear();
        return std::to_string(context.plan.instances) + " instances";
    });
}

}  // namespace vxvalidate
