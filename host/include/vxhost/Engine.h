/// @file
/// The engine: drives one module instance through the binary interface (vx/vx_abi.h) exactly
/// as the Voxhall host does. It creates the object, keeps the host's side of every pin
/// (buffers, connected flags, initial values, output statuses), queues time-stamped events,
/// runs the process entry in stretches cut at their stamps, puts the module to sleep and wakes
/// it, and answers the module's requests. Every host in the project is this one class:
///
///   vxhost::Instance (Host.h)    Engine<GrowingEventQueue, RequestLog>: a queue that grows
///                                as needed, every request kept for tests, the validator and
///                                the render loop;
///   the LV2 bridge's ModuleRunner Engine<FixedEventQueue<256>, NoRequestLog>: a queue of
///                                fixed capacity, nothing kept.
///
/// The policies are all that differs. In the bridge's configuration everything that allocates
/// happens in the constructor: Process, ChangePin, QueueEvent, SetConnected and the requests
/// a module makes during them never allocate, lock or print.
///
/// One engine is driven by one thread at a time; different engines may run on different
/// threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vx/VXClock.h"
#include "vx/vx_abi.h"
#include "vxhost/Library.h"

// The current-engine slot is initial-exec TLS where the platform has it: the LV2 bridge is
// itself dlopen'ed, and dynamic TLS would be allocated with malloc on the first request from
// each audio thread.
#if defined(__ELF__)
#define VXHOST_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define VXHOST_INITIAL_EXEC_TLS
#endif

namespace vxhost {

/// Whether sample clock value `a` comes before `b` (the SDK's order of clock values: by their
/// signed difference, valid for values less than 2^31 samples apart). Every queue and every
/// cut at time stamps compares with this.
using vx::ClockBefore;

/// The sample clock of one module instance as the host keeps it.
struct BlockClock {
    uint32_t now = 0;    ///< answered to HOST_SAMPLE_CLOCK; moves as the block is cut
    uint32_t start = 0;  ///< answered to HOST_BUFFER_CLOCK: the clock at the block's first sample
};

/// One request a module sent through its HostCallback.
struct HostRequest {
    int32_t opcode = 0;   ///< a HostOpcode
    int32_t index = 0;    ///< operand
    int32_t value = 0;    ///< operand
    intptr_t ptr = 0;     ///< operand (a clock for HOST_PIN_STATUS and HOST_PIN_SEND)
    float opt = 0.0f;     ///< operand
    uint32_t clock = 0;   ///< the host's sample clock when the request arrived
    intptr_t answer = 0;  ///< what the host answered
};

/// How an instance is set up.
struct InstanceOptions {
    float sample_rate = 48000.0f;  ///< DISPATCH_SAMPLE_RATE
    int32_t block_size = 256;      ///< DISPATCH_BLOCK_SIZE, and the length of every pin buffer
    /// The host's pin count (HOST_PIN_COUNT); by default the number of described pins.
    std::optional<int32_t> pin_count;
    intptr_t host_data = 0;  ///< factory generation: makeModule's fourth argument
    /// Written into every output buffer before each block: a marker NaN in tests shows the
    /// samples a module did not write. By default, as in Voxhall, outputs are left as they are.
    std::optional<float> output_fill;
    bool send_sample_rate = true;  ///< DISPATCH_SAMPLE_RATE / DISPATCH_BLOCK_SIZE at creation
};

// -------------------------------------------------------------------------------------------
// Queue policies. A queue keeps PinEvent copies in time-stamp order (ClockBefore), equal stamps
// in the order they were queued; an event leaves the queue before it is delivered, so events
// posted meanwhile never meet it again.
//   bool Push(const PinEvent&)             false when the event was dropped
//   bool TakeDue(uint32_t end, PinEvent&)  takes the earliest event stamped before `end`
//   size_t Size() const                    events waiting

namespace detail {
/// Inserts `event` into the sorted run events[head .. end), which has room for it at `end`:
/// moves later events up from the back, so an equal stamp stays behind the ones queued first.
inline void InsertSorted(PinEvent* events, size_t head, size_t end, const PinEvent& event) {
    size_t at = end;
    while (at > head && ClockBefore(event.time_stamp, events[at - 1].time_stamp)) {
        events[at] = events[at - 1];
        --at;
    }
    events[at] = event;
    events[at].next = nullptr;
}
}  // namespace detail

/// A queue that grows as needed (vxhost::Instance): nothing is ever dropped.
class GrowingEventQueue {
public:
    /// Queues a copy of the event in time-stamp order; always true.
    bool Push(const PinEvent& event) {
        m_events.push_back(event);
        detail::InsertSorted(m_events.data(), m_head, m_events.size() - 1, event);
        return true;
    }
    /// Takes the earliest event stamped before `end` into `event`; false when there is none.
    bool TakeDue(uint32_t end, PinEvent& event) {
        if (m_head == m_events.size() || !ClockBefore(m_events[m_head].time_stamp, end)) {
            return false;
        }
        event = m_events[m_head++];
        if (m_head == m_events.size()) {
            m_events.clear();
            m_head = 0;
        } else if (m_head >= kCompactAfter && 2 * m_head >= m_events.size()) {
            // Events that always have a later one waiting would otherwise pile up in front.
            m_events.erase(m_events.begin(), m_events.begin() + static_cast<ptrdiff_t>(m_head));
            m_head = 0;
        }
        return true;
    }
    size_t Size() const { return m_events.size() - m_head; }  ///< events waiting
    /// Makes room for `count` waiting events, so that pushing that many does not allocate.
    void Reserve(size_t count) { m_events.reserve(m_head + count); }

private:
    static constexpr size_t kCompactAfter = 64;
    std::vector<PinEvent> m_events;  // waiting: m_events[m_head ..]
    size_t m_head = 0;
};

/// A queue of fixed capacity inside the engine (the LV2 bridge): never allocates; an event
/// that finds it full is dropped.
template <size_t Capacity>
class FixedEventQueue {
public:
    static_assert(Capacity > 0, "a queue holds at least one event");
    static constexpr size_t kCapacity = Capacity;  ///< events it holds at most

    /// Queues a copy of the event in time-stamp order; false (dropped) when the queue is full.
    bool Push(const PinEvent& event) {
        if (m_queued == Capacity) return false;
        if (m_head + m_queued == Capacity) {
            std::copy(m_events.begin() + static_cast<ptrdiff_t>(m_head), m_events.end(),
                      m_events.begin());
            m_head = 0;
        }
        detail::InsertSorted(m_events.data(), m_head, m_head + m_queued, event);
        ++m_queued;
        return true;
    }
    /// Takes the earliest event stamped before `end` into `event`; false when there is none.
    bool TakeDue(uint32_t end, PinEvent& event) {
        if (m_queued == 0 || !ClockBefore(m_events[m_head].time_stamp, end)) return false;
        event = m_events[m_head];
        --m_queued;
        m_head = m_queued == 0 ? 0 : m_head + 1;
        return true;
    }
    size_t Size() const { return m_queued; }  ///< events waiting

private:
    std::array<PinEvent, Capacity> m_events{};  // waiting: m_events[m_head .. m_head + m_queued)
    size_t m_head = 0;
    size_t m_queued = 0;
};

// -------------------------------------------------------------------------------------------
// Request-recording policies: Record(request) sees every request with its answer.

/// Keeps every request (vxhost::Instance::Requests).
class RequestLog {
public:
    /// Keeps a copy of the request with its answer.
    void Record(const HostRequest& request) { m_requests.push_back(request); }
    const std::vector<HostRequest>& Requests() const { return m_requests; }  ///< in order
    void Clear() { m_requests.clear(); }                                     ///< forgets them
    /// Makes room for `count` requests, so that recording that many does not allocate.
    void Reserve(size_t count) { m_requests.reserve(count); }

private:
    std::vector<HostRequest> m_requests;
};

/// Keeps nothing (the LV2 bridge).
struct NoRequestLog {
    /// Forgets the request.
    void Record(const HostRequest&) {}
};

// -------------------------------------------------------------------------------------------

/// One module instance driven block by block; see the file comment. Methods marked
/// "real-time" never allocate, lock or print when Queue and Recorder do not.
template <class Queue, class Recorder>
class Engine {
public:
    /// Creates the object through `callback`, sends sample rate and block size (unless
    /// options say not to), reads the pin descriptions, makes a buffer of block_size samples
    /// for every pin, hands the module the addresses of its sample buffers, fills sample inputs
    /// with their defaults and, in the factory generation, writes every pin's initial value
    /// into its field. `callback` must answer the object's requests through this engine:
    /// Engine::Callback does for requests made inside the engine's calls into the module.
    /// Throws Error.
    Engine(std::shared_ptr<ModuleLibrary> library, const InstanceOptions& options,
           HostCallback callback = &Engine::Callback);
    /// Closes the object (DISPATCH_CLOSE) unless that was done.
    ~Engine() {
        if (m_descriptor != nullptr && !m_closed) Dispatch(DISPATCH_CLOSE);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Set-up before Open. Each answers false, and changes nothing, for a pin without a slot.

    bool SetInitialStatus(int32_t pin, int32_t status);  ///< status delivered at Open
    /// List item value or value word delivered at Open; written into the module's field now in
    /// the factory generation.
    bool SetInitialValue(int32_t pin, int32_t value);
    /// HOST_PIN_CONNECTED answers; every pin is connected unless set otherwise. Real-time.
    bool SetConnected(int32_t pin, bool connected);

    /// DISPATCH_OPEN; then, with `deliver_initial_values`, every input pin the host holds gets
    /// its initial value and status as a pin change at the current clock, in index order (a
    /// host that knows them only later queues them with ChangePin instead).
    void Open(bool deliver_initial_values);
    /// A dispatcher request, with this engine current for the module's requests. After
    /// DISPATCH_CLOSE the object is gone and nothing may be dispatched any more.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    /// Queues a pin change at `offset` samples into the next Process (time stamp = clock +
    /// offset). In the factory generation its value is written into the module's field when it
    /// is delivered. False when the queue dropped it. Real-time.
    bool ChangePin(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
        return QueueEvent(
            PinEvent{m_clock.now + offset, EVENT_PIN_CHANGE, status, value, pin, nullptr});
    }
    /// Queues a raw event (its time stamp is absolute). False when the queue dropped it.
    /// Real-time.
    bool QueueEvent(const PinEvent& event) { return m_queue.Push(event); }

    /// Processes `frames` samples of every pin buffer from element 0, delivering queued events
    /// at their time stamps; see RunBlock. A sleeping module gets zeros in its sample outputs
    /// until a pin change wakes it. Requires Open and 1 <= frames <= block size. Real-time.
    void Process(int32_t frames);

    /// Answers a module request; the recorder sees it with its answer. Real-time.
    intptr_t OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    // Observations.

    /// Whether `pin` has a buffer (and initial values and a connected flag): the pins the host
    /// holds and every described pin.
    bool HasSlot(int32_t pin) const {
        return pin >= 0 && static_cast<size_t>(pin) < m_buffers.size();
    }
    /// The pin's buffer of block_size samples (owned by the engine). Requires HasSlot(pin).
    float* Buffer(int32_t pin) { return m_buffers[static_cast<size_t>(pin)].data(); }
    /// The last HOST_PIN_STATUS for the pin (steady before any, and for a pin not held).
    int32_t OutputStatus(int32_t pin) const {
        return HasSlot(pin) ? m_output_status[static_cast<size_t>(pin)] : STATUS_STEADY;
    }
    bool Sleeping() const { return m_sleeping; }            ///< HOST_SLEEP sent and not resumed yet
    bool IsOpen() const { return m_open; }                  ///< between Open and DISPATCH_CLOSE
    bool Closed() const { return m_closed; }                ///< DISPATCH_CLOSE was sent
    uint32_t Clock() const { return m_clock.now; }          ///< the host's sample clock
    void SetClock(uint32_t clock) { m_clock.now = clock; }  ///< jumps the host's clock
    const std::vector<PinDescription>& Pins() const { return m_pins; }  ///< as described
    int32_t PinCount() const { return m_pin_count; }  ///< the host's pin count (HOST_PIN_COUNT)
    int32_t BlockSize() const { return m_options.block_size; }     ///< the length of every buffer
    size_t QueuedEvents() const { return m_queue.Size(); }         ///< events waiting
    ModuleDescriptor* Descriptor() const { return m_descriptor; }  ///< the module's handle
    void* Object() const { return ObjectOf(GetGeneration(), m_descriptor); }  ///< its object
    /// The module's interface generation.
    Generation GetGeneration() const {
        return m_factory ? Generation::kFactory : Generation::kSingleModule;
    }
    const InstanceOptions& Options() const { return m_options; }                 ///< as given
    const std::shared_ptr<ModuleLibrary>& Library() const { return m_library; }  ///< as given
    Queue& Events() { return m_queue; }                 ///< the queue of events waiting
    Recorder& Log() { return m_recorder; }              ///< the recorder
    const Recorder& Log() const { return m_recorder; }  ///< the recorder

    // The current engine: every request a module makes happens inside a call from the host,
    // on that call's thread, so the engine marks itself current around each call it makes.

    /// Marks an engine (or none) current on this thread while it lives.
    class CurrentScope {
    public:
        /// Makes `engine` current, keeping the one it replaces for the destructor.
        explicit CurrentScope(Engine* engine) : m_saved(t_current) { t_current = engine; }
        ~CurrentScope() { t_current = m_saved; }
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        Engine* m_saved;
    };
    /// The engine a request from `descriptor` belongs to, or null: the current engine, unless
    /// it drives another object (an engine still creating its object takes every request).
    static Engine* CurrentFor(ModuleDescriptor* descriptor) {
        Engine* engine = t_current;
        if (engine != nullptr && engine->m_descriptor != nullptr &&
            engine->m_descriptor != descriptor) {
            return nullptr;
        }
        return engine;
    }
    /// The HostCallback handed to modules by default: answers through CurrentFor, 0 where no
    /// engine is current for the caller. Real-time.
    static intptr_t Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                             int32_t value, void* ptr, float opt) {
        Engine* engine = CurrentFor(descriptor);
        return engine != nullptr ? engine->OnRequest(opcode, index, value, ptr, opt) : 0;
    }

private:
    bool HoldsPin(int32_t pin) const { return pin >= 0 && pin < m_pin_count; }
    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
    void RunBlock(int32_t frames);
    void Deliver(PinEvent event);
    void RunStretch(int32_t start, int32_t count);
    void WriteValueIntoModule(intptr_t pin, int32_t value);

    static inline thread_local Engine* t_current VXHOST_INITIAL_EXEC_TLS = nullptr;

    std::shared_ptr<ModuleLibrary> m_library;
    InstanceOptions m_options;
    bool m_factory = true;
    ModuleDescriptor* m_descriptor = nullptr;
    std::vector<PinDescription> m_pins;
    int32_t m_pin_count = 0;
    // One slot per pin the host holds or the module describes, whichever are more.
    std::vector<std::vector<float>> m_buffers;
    std::vector<int32_t> m_initial_status;
    std::vector<int32_t> m_initial_value;
    std::vector<char> m_connected;
    std::vector<int32_t> m_output_status;
    std::vector<int32_t> m_sample_outputs;  // described output pins with sample buffers
    Queue m_queue;
    Recorder m_recorder;
    BlockClock m_clock;
    bool m_open = false;
    bool m_closed = false;
    bool m_sleeping = false;
};

// -------------------------------------------------------------------------------------------
// Set-up (allocates; not real-time)

template <class Queue, class Recorder>
Engine<Queue, Recorder>::Engine(std::shared_ptr<ModuleLibrary> library,
                                const InstanceOptions& options, HostCallback callback)
    : m_library(std::move(library)), m_options(options) {
    if (!m_library) throw Error("no module library");
    if (m_options.block_size < 1) {
        throw Error("block size must be at least 1, not " + std::to_string(m_options.block_size));
    }
    m_factory = m_library->GetGeneration() == Generation::kFactory;
    {
        CurrentScope current(this);
        m_descriptor = m_factory ? m_library->make_module(0, 1, callback, m_options.host_data)
                                 : m_library->main_entry(callback);
    }
    if (m_descriptor == nullptr) {
        throw Error("module '" + m_library->Path() + "' could not create an instance");
    }
    if (m_options.send_sample_rate) {
        Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, m_options.sample_rate);
        Dispatch(DISPATCH_BLOCK_SIZE, 0, m_options.block_size);
    }
    {
        CurrentScope current(this);
        m_pins = QueryPins(DispatcherOf(GetGeneration(), m_descriptor), m_descriptor);
    }
    m_pin_count =
        std::max<int32_t>(m_options.pin_count.value_or(static_cast<int32_t>(m_pins.size())), 0);
    const size_t slots = std::max<size_t>(static_cast<size_t>(m_pin_count), m_pins.size());
    m_buffers.assign(slots, std::vector<float>(static_cast<size_t>(m_options.block_size), 0.0f));
    m_initial_status.assign(slots, STATUS_STEADY);
    m_initial_value.assign(slots, 0);
    m_connected.assign(slots, 1);
    m_output_status.assign(slots, STATUS_STEADY);
    for (const PinDescription& pin : m_pins) {
        const auto i = static_cast<size_t>(pin.index);
        if (pin.IsOutput() && pin.IsSample()) m_sample_outputs.push_back(pin.index);
        if (pin.IsList()) m_initial_value[i] = pin.DefaultItem();
        if (pin.IsSample() && !pin.IsOutput()) {
            std::fill(m_buffers[i].begin(), m_buffers[i].end(), pin.DefaultSample());
        }
        if (pin.IsSample() && pin.variable != nullptr) {
            // The host owns every buffer and tells the module where it is.
            *static_cast<float**>(pin.variable) = m_buffers[i].data();
        }
        if (m_factory) pin.WriteValue(m_initial_value[i]);
    }
}

template <class Queue, class Recorder>
bool Engine<Queue, Recorder>::SetInitialStatus(int32_t pin, int32_t status) {
    if (!HasSlot(pin)) return false;
    m_initial_status[static_cast<size_t>(pin)] = status;
    return true;
}

template <class Queue, class Recorder>
bool Engine<Queue, Recorder>::SetInitialValue(int32_t pin, int32_t value) {
    if (!HasSlot(pin)) return false;
    m_initial_value[static_cast<size_t>(pin)] = value;
    if (m_factory) WriteValueIntoModule(pin, value);
    return true;
}

template <class Queue, class Recorder>
bool Engine<Queue, Recorder>::SetConnected(int32_t pin, bool connected) {
    if (!HasSlot(pin)) return false;
    m_connected[static_cast<size_t>(pin)] = connected ? 1 : 0;
    return true;
}

template <class Queue, class Recorder>
void Engine<Queue, Recorder>::Open(bool deliver_initial_values) {
    Dispatch(DISPATCH_OPEN);
    m_open = true;
    if (!deliver_initial_values) return;
    for (const PinDescription& pin : m_pins) {
        if (pin.IsOutput() || !HoldsPin(pin.index)) continue;
        const auto i = static_cast<size_t>(pin.index);
        Deliver(PinEvent{m_clock.now, EVENT_PIN_CHANGE, m_initial_status[i], m_initial_value[i],
                         pin.index, nullptr});
    }
}

template <class Queue, class Recorder>
intptr_t Engine<Queue, Recorder>::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                           float opt) {
    CurrentScope current(this);
    const intptr_t answer =
        DispatcherOf(GetGeneration(), m_descriptor)(m_descriptor, opcode, index, value, ptr, opt);
    if (opcode == DISPATCH_CLOSE) {
        m_closed = true;
        m_open = false;
    }
    return answer;
}

// -------------------------------------------------------------------------------------------
// Running (real-time)

template <class Queue, class Recorder>
void Engine<Queue, Recorder>::Process(int32_t frames) {
    if (m_options.output_fill) {
        for (const int32_t pin : m_sample_outputs) {
            if (!HoldsPin(pin)) continue;
            float* out = Buffer(pin);
            std::fill(out, out + frames, *m_options.output_fill);
        }
    }
    RunBlock(frames);
}

/// Runs one block: which events are due, where the block is cut and what the sample clock
/// reads at each moment. A single-module generation module keeps its own queue and cuts the
/// block itself: every event due in the block is inserted at its start, then the whole block
/// runs. For the factory generation the host cuts the block at each event's time stamp (stamps
/// already past are delivered at the current sample), with the clock at the first sample of
/// each piece.
template <class Queue, class Recorder>
void Engine<Queue, Recorder>::RunBlock(int32_t frames) {
    m_clock.start = m_clock.now;
    const uint32_t end = m_clock.start + static_cast<uint32_t>(frames);
    PinEvent event{};
    if (!m_factory) {
        while (m_queue.TakeDue(end, event)) Deliver(event);
        RunStretch(0, frames);
        m_clock.now = end;
        return;
    }
    int32_t position = 0;
    while (m_queue.TakeDue(end, event)) {
        const uint32_t stamp =
            ClockBefore(event.time_stamp, m_clock.now) ? m_clock.now : event.time_stamp;
        const auto at = static_cast<int32_t>(stamp - m_clock.start);
        if (at > position) {
            m_clock.now = m_clock.start + static_cast<uint32_t>(position);
            RunStretch(position, at - position);
            position = at;
        }
        m_clock.now = stamp;
        Deliver(event);
    }
    if (position < frames) {
        m_clock.now = m_clock.start + static_cast<uint32_t>(position);
        RunStretch(position, frames - position);
    }
    m_clock.now = end;
}

template <class Queue, class Recorder>
void Engine<Queue, Recorder>::Deliver(PinEvent event) {
    event.next = nullptr;
    if (event.event_type == EVENT_PIN_CHANGE && m_sleeping) {
        m_sleeping = false;
        Dispatch(DISPATCH_RESUME);
    }
    if (m_factory) {
        if (event.event_type == EVENT_PIN_CHANGE) WriteValueIntoModule(event.data_c, event.data_b);
        if (ClockBefore(m_clock.now, event.time_stamp)) m_clock.now = event.time_stamp;
        event.time_stamp = m_clock.now;
        CurrentScope current(this);
        reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->event_entry(Object(), &event);
    } else {
        if (ClockBefore(event.time_stamp, m_clock.now)) event.time_stamp = m_clock.now;
        Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &event);
    }
}

// A pin change names its pin in data_c, a pointer-wide field: a value that is not a described
// pin's index names none, as for the framework, which applies the change to no pin.
template <class Queue, class Recorder>
void Engine<Queue, Recorder>::WriteValueIntoModule(intptr_t pin, int32_t value) {
    if (pin >= 0 && static_cast<size_t>(pin) < m_pins.size()) {
        m_pins[static_cast<size_t>(pin)].WriteValue(value);
    }
}

template <class Queue, class Recorder>
void Engine<Queue, Recorder>::RunStretch(int32_t start, int32_t count) {
    if (count <= 0) return;
    if (m_sleeping) {
        for (const int32_t pin : m_sample_outputs) {
            float* out = Buffer(pin);
            std::fill(out + start, out + start + count, 0.0f);
        }
        return;
    }
    CurrentScope current(this);
    if (m_factory) {
        reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)
            ->process_entry(Object(), start, count);
    } else {
        reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor)
            ->process_entry(m_descriptor, start, count);
    }
}

template <class Queue, class Recorder>
intptr_t Engine<Queue, Recorder>::OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                            float opt) {
    const uint32_t clock = m_clock.now;
    const intptr_t answer = Answer(opcode, index, value, ptr);
    m_recorder.Record(
        HostRequest{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, clock, answer});
    return answer;
}

// What the host answers. A pin operand counts only for the pins the host holds (index below
// the host's pin count): those are the ones with a buffer the module may be told of.
template <class Queue, class Recorder>
intptr_t Engine<Queue, Recorder>::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    const bool held = HoldsPin(index);
    switch (opcode) {
        case HOST_PIN_STATUS:
            if (held) m_output_status[static_cast<size_t>(index)] = value;
            return 0;
        case HOST_PIN_CONNECTED:
            return held && m_connected[static_cast<size_t>(index)] ? 1 : 0;
        case HOST_SAMPLE_CLOCK:
            return static_cast<intptr_t>(m_clock.now);
        case HOST_PIN_BUFFER:
            return held ? reinterpret_cast<intptr_t>(Buffer(index)) : 0;
        case HOST_BUFFER_CLOCK:
            return static_cast<intptr_t>(m_clock.start);
        case HOST_SLEEP:
            m_sleeping = true;
            return 0;
        case HOST_PIN_COUNT:
            return m_pin_count;
        case HOST_POST_EVENT:
            if (ptr != nullptr) QueueEvent(*static_cast<const PinEvent*>(ptr));
            return 1;
        case HOST_PIN_FORWARD:
        case HOST_PIN_SEND:
        case HOST_PROCESS_CHANGED:
        default:
            return 0;
    }
}

}  // namespace vxhost
