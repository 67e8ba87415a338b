// The bridge's real-time runner against the host library's Instance. Both are the one engine of
// vxhost/Engine.h, in its two configurations, so they must drive a module identically. Every
// case below runs one scripted session on three drivers:
//   the Instance (a queue that grows, every request recorded),
//   the ModuleRunner exactly as the bridge builds it (a fixed queue, nothing recorded), with the
//     allocations of its real-time calls counted,
//   the runner's configuration with a request log added, whose requests stand for the runner's,
// and compares bit for bit the output samples after every Process, every pin's output status
// and the sleeping flag after every Process, every request with its operands, clock and answer,
// and, for the test module, what the module itself saw (its probe).
//
// The cases cover pin changes at every kind of offset, bursts that fill, drain and wrap the
// runner's queue, equal time stamps, sleep then change then resume, output statuses, posted
// calls and events (HOST_POST_EVENT), events from the host, a clock that wraps, a pin change
// that names no pin, disconnected inputs, and the four deliverables with a generic script; in
// both module generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MallocCounter.h"
#include "ModuleRunner.h"
#include "ModuleTest.h"
#include "TestProbe.h"

using vxtest::g_allocations;
using vxtest::g_watching;
using vxtest::kCountingAllocations;

namespace {

using vxhost::HostRequest;

// The runner's configuration with every request kept.
using RecordingEngine = vxhost::Engine<vxhost::FixedEventQueue<256>, vxhost::RequestLog>;

// Test module pins (default layout).
constexpr int32_t kIn = 0;
constexpr int32_t kOut = 1;
constexpr int32_t kMode = 2;
constexpr int32_t kFlag = 3;
constexpr int32_t kCount = 5;
constexpr int32_t kModeClock = 0;
constexpr int32_t kModeNegated = 1;
constexpr int32_t kModeCallLater = 2;

constexpr float kSampleRate = 44100.0f;

// A pin index whose low 32 bits are `low` and which does not fit 32 bits (64-bit platforms).
intptr_t BeyondThirtyTwoBits(int32_t low) {
    return static_cast<intptr_t>((static_cast<uint64_t>(1) << 32) + static_cast<uint64_t>(low));
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Counts allocations while it lives.
class Watch {
public:
    Watch() { g_watching = true; }
    ~Watch() { g_watching = false; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

// One pin's initial status and value, delivered when the session starts.
struct Initial {
    int32_t pin;
    int32_t status;
    int32_t value;
};

// Everything a case sets before its session starts.
struct SessionSetup {
    std::string module;
    int32_t block = 64;
    uint32_t start_clock = 0;
    std::vector<Initial> initial;
    bool compare_outputs = true;  // false for a module whose output is random by design
};

// The three drivers running one scripted session in lockstep.
class Session {
public:
    explicit Session(const SessionSetup& setup)
        : m_setup(setup),
          m_library(vxtest::LoadModule(setup.module)),
          m_instance(m_library, OptionsFor(true)),
          m_runner(m_library, kSampleRate, setup.block, setup.start_clock),
          m_recording(m_library, OptionsFor(false)) {
        m_instance.SetClock(setup.start_clock);
        m_recording.SetClock(setup.start_clock);
        for (const Initial& initial : setup.initial) {
            m_instance.SetInitialStatus(initial.pin, initial.status);
            m_instance.SetInitialValue(initial.pin, initial.value);
        }
        m_instance.Open();
        m_recording.Open(false);
        // The runners get the initial values as the bridge gives them: queued changes at the
        // first sample, every input pin the host holds in index order.
        for (const vxhost::PinDescription& pin : m_instance.Pins()) {
            if (pin.IsOutput() || pin.index >= m_instance.PinCount()) continue;
            int32_t status = STATUS_STEADY;
            int32_t value = pin.IsList() ? pin.DefaultItem() : 0;
            for (const Initial& initial : setup.initial) {
                if (initial.pin == pin.index) {
                    status = initial.status;
                    value = initial.value;
                }
            }
            QueueOnRunners(pin.index, status, value, 0);
        }
    }

    bool Factory() const { return m_instance.GetGeneration() == vxhost::Generation::kFactory; }
    uint32_t Clock() const { return m_instance.Clock(); }
    const std::vector<vxhost::PinDescription>& Pins() const { return m_instance.Pins(); }
    int32_t PinCount() const { return m_instance.PinCount(); }
    int32_t Block() const { return m_setup.block; }

    // A pin change `offset` samples into the next Process.
    void Change(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
        m_instance.ChangePin(pin, status, value, offset);
        QueueOnRunners(pin, status, value, offset);
    }

    // A raw event from the host, `offset` samples into the next Process (its time_stamp is
    // ignored).
    void Post(PinEvent event, int32_t offset) {
        event.time_stamp = Clock() + static_cast<uint32_t>(offset);
        m_instance.QueueEvent(event);
        bool queued;
        {
            Watch watch;
            queued = m_runner.QueueEvent(event);
        }
        EXPECT_TRUE(queued);
        EXPECT_TRUE(m_recording.QueueEvent(event));
    }

    void Connect(int32_t pin, bool connected) {
        m_instance.SetConnected(pin, connected);
        bool held;
        {
            Watch watch;
            held = m_runner.SetConnected(pin, connected);
        }
        EXPECT_TRUE(held);
        EXPECT_TRUE(m_recording.SetConnected(pin, connected));
    }

    // A test module command (DISPATCH_HOST_REQUEST or DISPATCH_QUERY_B), on every driver.
    void Command(int32_t code, int32_t arg = 0) {
        CommandOn(m_instance, code, arg, nullptr);
        CommandOn(m_runner, code, arg, nullptr);
        CommandOn(m_recording, code, arg, nullptr);
    }

    // Sample inputs given noise of this level from now on (0: silence); others keep what
    // their buffers hold.
    void Signal(int32_t pin, float level) {
        for (auto& [p, l] : m_levels) {
            if (p == pin) {
                l = level;
                return;
            }
        }
        m_levels.emplace_back(pin, level);
    }

    // Processes `frames` samples on every driver, then compares outputs and statuses.
    void Process(int32_t frames) {
        for (const auto& [pin, level] : m_levels) {
            std::normal_distribution<float> noise(0.0f, level > 0.0f ? level : 1.0f);
            for (int32_t i = 0; i < frames; ++i) {
                const float sample = level > 0.0f ? noise(m_noise) : 0.0f;
                m_instance.Buffer(pin)[i] = sample;
                m_runner.Buffer(pin)[i] = sample;
                m_recording.Buffer(pin)[i] = sample;
            }
        }
        m_instance.Process(frames);
        {
            Watch watch;
            m_runner.Process(frames);
        }
        m_recording.Process(frames);
        ++m_blocks;
        Compare(frames);
    }

    bool Sleeping() const { return m_instance.Sleeping(); }

    // What the test module saw, as the Instance's object reports it (asked of every driver,
    // so their requests stay alike).
    TestProbe InstanceProbe() {
        Probe(m_runner);
        Probe(m_recording);
        return Probe(m_instance);
    }

    // The comparisons that need the whole session: requests, the test module's probes, and
    // the runner's allocations.
    void Finish(bool test_module) {
        if (test_module) {
            const TestProbe a = Probe(m_instance);
            const TestProbe b = Probe(m_runner);
            const TestProbe c = Probe(m_recording);
            ExpectSameProbe(a, b, "runner");
            ExpectSameProbe(a, c, "recording runner");
        }
        const std::vector<HostRequest>& a = m_instance.Requests();
        const std::vector<HostRequest>& b = m_recording.Log().Requests();
        EXPECT_EQ(a.size(), b.size()) << "requests";
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (!SameRequest(a[i], b[i])) {
                ADD_FAILURE() << "request " << i << ": opcode " << a[i].opcode << "/" << b[i].opcode
                              << ", index " << a[i].index << "/" << b[i].index << ", value "
                              << a[i].value << "/" << b[i].value << ", clock " << a[i].clock << "/"
                              << b[i].clock << ", answer " << a[i].answer << "/" << b[i].answer;
                break;
            }
        }
        if (kCountingAllocations) {
            EXPECT_EQ(g_allocations.load(), 0) << "allocations in the runner's real-time calls";
        }
    }

private:
    vxhost::InstanceOptions OptionsFor(bool fill_outputs) const {
        vxhost::InstanceOptions options;
        options.sample_rate = kSampleRate;
        options.block_size = m_setup.block;
        // The Instance marks every output sample before each block: a sample no driver wrote
        // differs from the runners' stale one.
        if (fill_outputs) options.output_fill = vxtest::MarkerNaN();
        return options;
    }

    void QueueOnRunners(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
        bool queued;
        {
            Watch watch;
            queued = m_runner.ChangePin(pin, status, value, offset);
        }
        EXPECT_TRUE(queued) << "runner queue full";
        EXPECT_TRUE(m_recording.ChangePin(pin, status, value, offset));
    }

    template <class Driver>
    static void CommandOn(Driver& driver, int32_t code, int32_t arg, TestProbe* probe) {
        TestCommand command{code, arg, probe};
        if (driver.GetGeneration() == vxhost::Generation::kSingleModule) {
            driver.Dispatch(DISPATCH_QUERY_B, 0, 0, &command);
        } else {
            driver.Dispatch(DISPATCH_HOST_REQUEST, 0, 0, &command);
        }
    }

    template <class Driver>
    static TestProbe Probe(Driver& driver) {
        TestProbe probe{};
        CommandOn(driver, kProbe, 0, &probe);
        return probe;
    }

    static void ExpectSameProbe(const TestProbe& a, const TestProbe& b, const char* driver) {
        SCOPED_TRACE(driver);
        EXPECT_EQ(a.pin_count, b.pin_count);
        for (int i = 0; i < kProbePins; ++i) {
            EXPECT_EQ(a.datatype[i], b.datatype[i]) << "pin " << i;
            EXPECT_EQ(a.status[i], b.status[i]) << "pin " << i;
        }
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_EQ(a.flag, b.flag);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.sample_clock, b.sample_clock);
        EXPECT_EQ(a.sample_rate, b.sample_rate);
        EXPECT_EQ(a.block_size, b.block_size);
        EXPECT_EQ(a.pin_changes, b.pin_changes);
        EXPECT_EQ(a.last_changed_pin, b.last_changed_pin);
        EXPECT_EQ(a.status_seen, b.status_seen);
        EXPECT_EQ(Bits(a.value_now), Bits(b.value_now));
        EXPECT_EQ(a.data_events, b.data_events);
        EXPECT_EQ(a.last_data_stamp, b.last_data_stamp);
        EXPECT_EQ(a.last_data_a, b.last_data_a);
        EXPECT_EQ(a.last_data_b, b.last_data_b);
        EXPECT_EQ(a.calls_run, b.calls_run);
    }

    // Equal in everything but addresses, which differ between drivers by nature: a buffer
    // answer must be the driver's own buffer of the pin asked about, and a posted event's
    // address (on the module's stack) must be there in both.
    bool SameRequest(const HostRequest& a, const HostRequest& b) {
        if (a.opcode != b.opcode || a.index != b.index || a.value != b.value ||
            Bits(a.opt) != Bits(b.opt) || a.clock != b.clock) {
            return false;
        }
        switch (a.opcode) {
            case HOST_PIN_BUFFER:
                return (a.answer == 0) == (b.answer == 0) &&
                       (a.answer == 0 ||
                        (a.answer == reinterpret_cast<intptr_t>(m_instance.Buffer(a.index)) &&
                         b.answer == reinterpret_cast<intptr_t>(m_recording.Buffer(b.index))));
            case HOST_POST_EVENT:
                return (a.ptr == 0) == (b.ptr == 0) && a.answer == b.answer;
            default:
                return a.ptr == b.ptr && a.answer == b.answer;
        }
    }

    void Compare(int32_t frames) {
        for (const vxhost::PinDescription& pin : Pins()) {
            if (!m_setup.compare_outputs || !pin.IsOutput() || !pin.IsSample()) continue;
            for (int32_t s = 0; s < frames; ++s) {
                const uint32_t a = Bits(m_instance.Buffer(pin.index)[s]);
                const uint32_t b = Bits(m_runner.Buffer(pin.index)[s]);
                const uint32_t c = Bits(m_recording.Buffer(pin.index)[s]);
                if (a != b || a != c) {
                    ADD_FAILURE() << "block " << m_blocks << ", pin " << pin.index << ", sample "
                                  << s << ": " << m_instance.Buffer(pin.index)[s] << " / "
                                  << m_runner.Buffer(pin.index)[s] << " / "
                                  << m_recording.Buffer(pin.index)[s];
                    return;
                }
            }
        }
        const auto slots =
            static_cast<int32_t>(std::max<size_t>(Pins().size(), static_cast<size_t>(PinCount())));
        for (int32_t pin = 0; pin < slots; ++pin) {
            EXPECT_EQ(m_instance.OutputStatus(pin), m_runner.OutputStatus(pin))
                << "block " << m_blocks << ", pin " << pin;
            EXPECT_EQ(m_instance.OutputStatus(pin), m_recording.OutputStatus(pin))
                << "block " << m_blocks << ", pin " << pin;
        }
        EXPECT_EQ(m_instance.Sleeping(), m_runner.Sleeping()) << "block " << m_blocks;
        EXPECT_EQ(m_instance.Sleeping(), m_recording.Sleeping()) << "block " << m_blocks;
        EXPECT_EQ(m_instance.Clock(), m_runner.Clock()) << "block " << m_blocks;
    }

    SessionSetup m_setup;
    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    vxhost::Instance m_instance;
    vxlv2::ModuleRunner m_runner;
    RecordingEngine m_recording;
    std::vector<std::pair<int32_t, float>> m_levels;
    std::mt19937 m_noise{11};
    int m_blocks = 0;
};

// ---------------------------------------------------------------------------------------------
// Scripts for the test module (pins: In, Out, Mode, Flag, Forward, Count).

// Mode changes at the first, second, middle and last sample, one block and more ahead, and
// several at one stamp (the last queued wins), through runs of many lengths.
void ChangesAtEveryOffset(Session& s) {
    const auto b = static_cast<uint32_t>(s.Block());
    const uint32_t offsets[] = {0, 1, b / 2, b - 1, b, b + 1, 2 * b - 1, 3 * b};
    int32_t mode = kModeNegated;
    for (const uint32_t offset : offsets) {
        s.Change(kMode, STATUS_SINGLE, mode, offset);
        mode = mode == kModeClock ? kModeNegated : kModeClock;
    }
    for (const int32_t frames : {s.Block(), 1, 7, s.Block(), 13, s.Block(), s.Block(), 3}) {
        s.Process(std::min(frames, s.Block()));
    }
    // Equal stamps: delivered in the order queued.
    s.Change(kMode, STATUS_SINGLE, kModeNegated, 5);
    s.Change(kFlag, STATUS_SINGLE, 1, 5);
    s.Change(kMode, STATUS_SINGLE, kModeClock, 5);
    s.Change(kCount, STATUS_SINGLE, 9, 5);
    s.Change(kMode, STATUS_SINGLE, kModeNegated, 5);
    s.Process(s.Block());
    s.Process(s.Block());
}

// Bursts of changes, many blocks ahead and out of order, so the runner's queue of 256 fills,
// drains and wraps; `waiting` keeps the stamps not yet due so no burst overfills it.
void RandomBursts(Session& s) {
    std::mt19937 random(7);
    std::vector<uint32_t> waiting;
    uint32_t clock = s.Clock();
    const auto block = static_cast<uint32_t>(s.Block());
    for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round) {
        const int32_t frames = 1 + static_cast<int32_t>(random() % block);
        const auto burst = static_cast<int32_t>(random() % 60);
        for (int32_t i = 0; i < burst && waiting.size() < 240; ++i) {
            const auto offset = static_cast<uint32_t>(random() % (3 * block));
            s.Change(kMode, STATUS_STEADY, static_cast<int32_t>(random() % 2), offset);
            waiting.push_back(clock + offset);
        }
        clock += static_cast<uint32_t>(frames);
        std::erase_if(waiting,
                      [clock](uint32_t stamp) { return vxhost::ClockBefore(stamp, clock); });
        s.Process(frames);
    }
}

// The module sleeps (asked at once, and at the end of a run that a later change in the same
// block wakes it from); while it sleeps its output is zeros and an event that is no pin change
// leaves it asleep; a pin change resumes it.
void SleepChangeResume(Session& s) {
    s.Process(s.Block());
    s.Command(kSleep, 0);
    s.Process(s.Block());
    EXPECT_TRUE(s.Sleeping());
    s.Post(PinEvent{0, EVENT_DATA, 5, 6, 0, nullptr}, 3);
    s.Process(s.Block());
    EXPECT_TRUE(s.Sleeping());
    s.Change(kMode, STATUS_SINGLE, kModeNegated, 10);
    s.Process(s.Block());
    EXPECT_FALSE(s.Sleeping());
    // Asleep at the end of the run before a change 20 samples in: zeros until it.
    s.Command(kSleep, 1);
    s.Change(kMode, STATUS_SINGLE, kModeClock, 20);
    s.Process(s.Block());
    s.Process(s.Block());
    // (A single-module module cuts that block itself: the host knew of the sleep only after
    // it, and a change wakes it.)
    s.Change(kFlag, STATUS_SINGLE, 0, 0);
    s.Process(s.Block());
    EXPECT_FALSE(s.Sleeping());
    // Asleep at the end of a whole block, then woken two blocks later, mid-block.
    s.Command(kSleep, 1);
    s.Process(s.Block());
    EXPECT_TRUE(s.Sleeping());
    s.Process(17);
    s.Change(kFlag, STATUS_SINGLE, 1, static_cast<uint32_t>(s.Block()) + 9);
    s.Process(s.Block());
    s.Process(s.Block());
    EXPECT_FALSE(s.Sleeping());
    s.Process(s.Block());
}

// Output statuses reported from a dispatcher call and around changes.
void StatusReports(Session& s) {
    s.Process(s.Block());
    for (const int32_t status :
         {STATUS_STREAMING, STATUS_SINGLE, STATUS_STEADY, STATUS_STREAMING}) {
        s.Command(kSendStatus, status);
        s.Change(kMode, STATUS_SINGLE, kModeNegated, 3);
        s.Process(s.Block() / 2);
        s.Process(s.Block());
    }
}

// Posted calls: a Mode of "later" makes the module call itself 5 samples on (factory: an
// EVENT_POSTED_CALL through HOST_POST_EVENT; single-module: its own queue), at offsets that
// put the call in the same block, across the block's end, and twice at once; plus events the
// module posts to itself ahead of, at and behind the clock.
void PostedCalls(Session& s) {
    const auto b = static_cast<uint32_t>(s.Block());
    s.Process(s.Block());
    for (const uint32_t offset : {0u, 7u, b - 5, b - 2, b - 1}) {
        s.Change(kMode, STATUS_SINGLE, kModeCallLater, offset);
        s.Process(s.Block());
    }
    s.Change(kMode, STATUS_SINGLE, kModeCallLater, 4);
    s.Change(kMode, STATUS_SINGLE, kModeCallLater, 4);
    s.Process(s.Block());
    s.Process(3);
    s.Process(s.Block());
    for (const int32_t ahead : {20, 0, -3, s.Block() * 2}) {
        s.Command(kPostEvent, ahead);
        s.Process(s.Block());
    }
    s.Process(s.Block());
    s.Process(s.Block());
}

// Events from the host: data events at several offsets, some at one stamp with a change.
void HostEvents(Session& s) {
    s.Post(PinEvent{0, EVENT_DATA, 1, 0x10001, 0, nullptr}, 0);
    s.Post(PinEvent{0, EVENT_DATA, 2, 0x10002, 0, nullptr}, 9);
    s.Change(kMode, STATUS_SINGLE, kModeNegated, 9);
    s.Post(PinEvent{0, EVENT_DATA, 3, 0x10003, 0, nullptr}, 9);
    s.Post(PinEvent{0, EVENT_DATA, 4, 0x10004, 0, nullptr}, s.Block() + 1);
    s.Process(s.Block());
    s.Process(s.Block());
    s.Process(s.Block());
}

// The sample clock wraps from 2^32 - 1 to 0 in the middle of the session, with changes and
// posted calls stamped on both sides of it.
void ClockWraps(Session& s) {
    s.Process(s.Block());
    for (int round = 0; round < 6; ++round) {
        s.Change(kMode, STATUS_SINGLE, round % 2 == 0 ? kModeCallLater : kModeNegated,
                 static_cast<uint32_t>(13 * round % s.Block()));
        s.Change(kMode, STATUS_SINGLE, kModeClock, static_cast<uint32_t>(s.Block() + 3));
        s.Process(s.Block());
    }
    s.Process(s.Block());
}

// Pin changes that name no pin: a pin index past 32 bits (whose low word is the Flag pin's),
// a negative one and one past the described pins. The framework applies them to no pin, so the
// host writes no field either: Flag stays 0 in every driver.
void PinChangeNamingNoPin(Session& s) {
    s.Process(s.Block());
    if constexpr (sizeof(intptr_t) > 4) {
        s.Post(PinEvent{0, EVENT_PIN_CHANGE, STATUS_SINGLE, 1, BeyondThirtyTwoBits(kFlag), nullptr},
               4);
    }
    s.Post(PinEvent{0, EVENT_PIN_CHANGE, STATUS_SINGLE, 1, -1, nullptr}, 5);
    s.Post(PinEvent{0, EVENT_PIN_CHANGE, STATUS_SINGLE, 1, 200, nullptr}, 6);
    s.Process(s.Block());
    s.Process(s.Block());
    if (s.Factory()) {
        EXPECT_EQ(s.InstanceProbe().flag, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// A generic script for the deliverables: it knows their pins only from their descriptions.
// Silence with every input steady (the ladder goes to sleep), then the first sample input
// streaming noise from a change mid-block, list pins stepping through their items at several
// offsets, every sample input disconnected and connected again (the smoother asks), and back to
// steady silence (asleep again) until a list change wakes it.
void EveryModule(Session& s) {
    std::vector<int32_t> inputs;
    std::vector<const vxhost::PinDescription*> lists;
    for (const vxhost::PinDescription& pin : s.Pins()) {
        if (pin.IsOutput() || pin.index >= s.PinCount()) continue;
        if (pin.IsSample()) inputs.push_back(pin.index);
        if (pin.IsList() && !pin.items.empty()) lists.push_back(&pin);
    }
    ASSERT_FALSE(inputs.empty());
    const int32_t first = inputs.front();
    s.Signal(first, 0.0f);
    for (const int32_t frames : {s.Block(), s.Block(), 5, s.Block(), s.Block(), s.Block()}) {
        s.Process(frames);
    }
    s.Change(first, STATUS_STREAMING, 0, 17);
    s.Signal(first, 0.3f);
    for (int round = 0; round < 12; ++round) {
        for (size_t l = 0; l < lists.size(); ++l) {
            const auto& items = lists[l]->items;
            const int32_t value =
                items[static_cast<size_t>(round + static_cast<int>(l)) % items.size()].value;
            s.Change(
                lists[l]->index, STATUS_SINGLE, value,
                static_cast<uint32_t>((round * 11 + static_cast<int>(l) * 5) % (2 * s.Block())));
        }
        s.Process(round % 3 == 0 ? s.Block() : 1 + (round * 7) % s.Block());
    }
    for (const int32_t pin : inputs) s.Connect(pin, false);
    s.Process(s.Block());
    s.Process(s.Block() / 3);
    for (const int32_t pin : inputs) {
        s.Connect(pin, true);
        s.Change(pin, pin == first ? STATUS_STREAMING : STATUS_STEADY, 0, 2);
    }
    s.Process(s.Block());
    s.Change(first, STATUS_STEADY, 0, 30);
    s.Signal(first, 0.0f);
    for (int round = 0; round < 6; ++round) s.Process(s.Block());
    if (!lists.empty())
        s.Change(lists.front()->index, STATUS_SINGLE, lists.front()->items.front().value, 40);
    for (int round = 0; round < 4; ++round) s.Process(s.Block());
}

// ---------------------------------------------------------------------------------------------
// The table.

struct Case {
    std::string name;
    SessionSetup setup;
    std::function<void(Session&)> script;
    bool test_module = true;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const char* module : {"test_module_factory", "test_module_single"}) {
        const std::string generation = std::string(module).substr(12);  // "factory", "single"
        const auto add = [&](const std::string& name, auto script, int32_t block = 64,
                             uint32_t start_clock = 0, std::vector<Initial> initial = {}) {
            SessionSetup setup;
            setup.module = module;
            setup.block = block;
            setup.start_clock = start_clock;
            setup.initial = std::move(initial);
            cases.push_back(Case{name + "_" + generation, setup, script, true});
        };
        add("ChangesAtEveryOffset", ChangesAtEveryOffset);
        // Initial values and statuses other than the defaults: the Instance delivers them at
        // Open, the runners at the first sample of the first Process, as the bridge does.
        add("ChangesAfterInitialValues", ChangesAtEveryOffset, 64, 0,
            {{kIn, STATUS_STREAMING, 0},
             {kMode, STATUS_SINGLE, kModeNegated},
             {kFlag, STATUS_STEADY, 1},
             {kCount, STATUS_STEADY, 4}});
        add("ChangesAtEveryOffsetBlock1", ChangesAtEveryOffset, 1);
        add("RandomBursts", RandomBursts);
        add("SleepChangeResume", SleepChangeResume);
        add("StatusReports", StatusReports);
        add("PostedCalls", PostedCalls);
        add("HostEvents", HostEvents);
        add("ClockWraps", ClockWraps, 64, 0xFFFFFF00u);
        add("PinChangeNamingNoPin", PinChangeNamingNoPin);
    }
    // The deliverables. B-Aleator's noise table is drawn from a generator every instance in
    // the process shares, seeded from the time at open, so its output differs between any two
    // instances by design: its session compares everything but the samples.
    for (const char* module : {"ladder", "contour", "vx_smooth", "B-Aleator"}) {
        SessionSetup setup;
        setup.module = module;
        setup.block = 256;
        setup.compare_outputs = std::string(module) != "B-Aleator";
        std::string name = std::string("EveryModule_") + module;
        std::replace(name.begin(), name.end(), '-', '_');
        cases.push_back(Case{name, setup, EveryModule, false});
    }
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RunnerAgainstInstance : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerAgainstInstance, SameSessionSameOutputsRequestsAndStatuses) {
    const Case& c = GetParam();
    g_allocations = 0;
    Session session(c.setup);
    c.script(session);
    session.Finish(c.test_module);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerAgainstInstance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Where the two copies of the engine used to answer differently.

// The runner answers a request only for the object it is calling, as the Instance does: a
// request carrying another descriptor (a module holding someone else's) is answered 0 instead
// of by whichever runner happens to be current.
TEST(RunnerRequests, AnsweredOnlyForTheObjectBeingCalled) {
    auto library = vxtest::LoadModule("test_module_factory");
    vxlv2::ModuleRunner runner(library, kSampleRate, 64);
    vxlv2::ModuleRunner other(library, kSampleRate, 64);
    vxlv2::RealTimeEngine::CurrentScope current(&runner);
    EXPECT_EQ(
        vxlv2::RealTimeEngine::Callback(runner.Descriptor(), HOST_PIN_COUNT, 0, 0, nullptr, 0.0f),
        runner.PinCount());
    EXPECT_EQ(
        vxlv2::RealTimeEngine::Callback(other.Descriptor(), HOST_PIN_COUNT, 0, 0, nullptr, 0.0f),
        0);
}

// A pin change whose pin index does not fit 32 bits names no pin: the Instance used to cut it
// to its low word and write the value into that pin's field (here Flag) although the module
// applied the change to no pin.
TEST(InstanceEvents, PinIndexBeyond32BitsWritesNoField) {
    if constexpr (sizeof(intptr_t) == 4) GTEST_SKIP() << "a pin index is 32 bits here";
    auto library = vxtest::LoadModule("test_module_factory");
    vxhost::InstanceOptions options;
    options.block_size = 64;
    vxhost::Instance instance(library, options);
    instance.Open();
    instance.Process(64);
    instance.QueueEvent(PinEvent{instance.Clock() + 3, EVENT_PIN_CHANGE, STATUS_SINGLE, 1,
                                 BeyondThirtyTwoBits(kFlag), nullptr});
    instance.Process(64);
    TestProbe probe{};
    TestCommand command{kProbe, 0, &probe};
    instance.Dispatch(DISPATCH_HOST_REQUEST, 0, 0, &command);
    EXPECT_EQ(probe.flag, 0);
    EXPECT_NE(probe.last_changed_pin, kFlag);
}

// Every answer is kept with its request.
TEST(InstanceRequests, KeepTheHostsAnswers) {
    auto library = vxtest::LoadModule("test_module_factory");
    vxhost::InstanceOptions options;
    options.block_size = 64;
    vxhost::Instance instance(library, options);
    instance.SetClock(1000);
    instance.Open();
    instance.ClearRequests();
    instance.Process(64);
    bool clock_seen = false;
    for (const HostRequest& request : instance.Requests()) {
        if (request.opcode == HOST_SAMPLE_CLOCK) {
            EXPECT_EQ(request.answer, 1000);
            clock_seen = true;
        }
    }
    EXPECT_TRUE(clock_seen);
}

}  // namespace
