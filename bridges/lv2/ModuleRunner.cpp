#include "ModuleRunner.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vxhost/BlockDriver.h"

namespace vxlv2 {

namespace {

constexpr int32_t kMaxPins = 4096;

// The runner the current call into a module belongs to: every module request happens inside
// such a call, on its thread. Initial-exec TLS, because the bridge is itself dlopen'ed and
// dynamic TLS would be allocated with malloc on the first request from each audio thread.
__attribute__((tls_model("initial-exec"))) thread_local ModuleRunner* t_current = nullptr;

class CurrentRunner {
public:
    explicit CurrentRunner(ModuleRunner* runner) : m_saved(t_current) { t_current = runner; }
    ~CurrentRunner() { t_current = m_saved; }
    CurrentRunner(const CurrentRunner&) = delete;
    CurrentRunner& operator=(const CurrentRunner&) = delete;

private:
    ModuleRunner* m_saved;
};

intptr_t RunnerCallback(ModuleDescriptor*, int32_t opcode, int32_t index, int32_t value, void* ptr,
                        float) {
    return t_current != nullptr ? t_current->OnRequest(opcode, index, value, ptr) : 0;
}

DispatcherEntry DispatcherOf(bool factory, ModuleDescriptor* descriptor) {
    return factory ? reinterpret_cast<ModuleDescriptorFactory*>(descriptor)->dispatcher
                   : reinterpret_cast<ModuleDescriptorSingle*>(descriptor)->dispatcher;
}

}  // namespace

ModuleRunner::ModuleRunner(std::shared_ptr<vxhost::ModuleLibrary> library, float sample_rate,
                           int32_t block_size)
    : m_library(std::move(library)), m_block_size(block_size) {
    m_factory = m_library->GetGeneration() == vxhost::Generation::kFactory;
    // Descriptions come from a temporary object: their texts are the library's constants, and
    // the field addresses are read again from this runner's own object below.
    m_pins = m_library->Pins();
    if (m_pins.empty() || m_pins.size() > static_cast<size_t>(kMaxPins)) {
        throw vxhost::Error("module '" + m_library->Path() + "' describes no pins");
    }
    m_buffers.assign(m_pins.size(), std::vector<float>(static_cast<size_t>(block_size), 0.0f));
    m_connected.assign(m_pins.size(), 1);
    {
        CurrentRunner current(this);
        m_descriptor = m_factory ? m_library->make_module(0, 1, &RunnerCallback, 0)
                                 : m_library->main_entry(&RunnerCallback);
    }
    if (m_descriptor == nullptr) {
        throw vxhost::Error("module '" + m_library->Path() + "' could not create an instance");
    }
    Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
    Dispatch(DISPATCH_BLOCK_SIZE, 0, block_size);
    for (vxhost::PinDescription& pin : m_pins) {
        PinInfo info;
        std::memset(&info, 0, sizeof info);
        pin.variable =
            Dispatch(DISPATCH_PIN_INFO, pin.index, 0, &info) != 0 ? info.variable : nullptr;
        if (pin.IsSample() && !pin.IsOutput()) {
            std::fill(m_buffers[static_cast<size_t>(pin.index)].begin(),
                      m_buffers[static_cast<size_t>(pin.index)].end(), pin.DefaultSample());
        }
        if (pin.IsSample() && pin.variable != nullptr) {
            *static_cast<float**>(pin.variable) = Buffer(pin.index);
        }
        if (m_factory && pin.IsList()) pin.WriteValue(pin.DefaultItem());
    }
    Dispatch(DISPATCH_OPEN);
}

ModuleRunner::~ModuleRunner() {
    if (m_descriptor != nullptr) Dispatch(DISPATCH_CLOSE);
}

void* ModuleRunner::Object() const {
    return m_factory ? reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->object
                     : reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor)->object;
}

intptr_t ModuleRunner::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    CurrentRunner current(this);
    return DispatcherOf(m_factory, m_descriptor)(m_descriptor, opcode, index, value, ptr, opt);
}

bool ModuleRunner::ChangePin(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
    if (m_queued == kQueueCapacity) return false;
    QueueEvent(PinEvent{m_clock.now + offset, EVENT_PIN_CHANGE, status, value, pin, nullptr});
    return true;
}

void ModuleRunner::QueueEvent(const PinEvent& event) {
    if (m_queued == kQueueCapacity) return;
    if (m_head + m_queued == kQueueCapacity) {
        std::copy(m_queue.begin() + static_cast<std::ptrdiff_t>(m_head), m_queue.end(),
                  m_queue.begin());
        m_head = 0;
    }
    // Kept in time-stamp order; equal stamps stay in the order they were queued.
    size_t at = m_head + m_queued;
    while (at > m_head && vxhost::ClockBefore(event.time_stamp, m_queue[at - 1].time_stamp)) {
        m_queue[at] = m_queue[at - 1];
        --at;
    }
    m_queue[at] = event;
    m_queue[at].next = nullptr;
    ++m_queued;
}

bool ModuleRunner::TakeDueEvent(uint32_t end, PinEvent& event) {
    if (m_queued == 0 || !vxhost::ClockBefore(m_queue[m_head].time_stamp, end)) return false;
    event = m_queue[m_head];
    --m_queued;
    m_head = m_queued == 0 ? 0 : m_head + 1;
    return true;
}

void ModuleRunner::Deliver(PinEvent event) {
    event.next = nullptr;
    if (event.event_type == EVENT_PIN_CHANGE && m_sleeping) {
        m_sleeping = false;
        Dispatch(DISPATCH_RESUME);
    }
    if (m_factory) {
        const auto pin = static_cast<size_t>(event.data_c);
        if (event.event_type == EVENT_PIN_CHANGE && pin < m_pins.size()) {
            m_pins[pin].WriteValue(event.data_b);
        }
        if (vxhost::ClockBefore(m_clock.now, event.time_stamp)) m_clock.now = event.time_stamp;
        event.time_stamp = m_clock.now;
        CurrentRunner current(this);
        reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->event_entry(Object(), &event);
    } else {
        if (vxhost::ClockBefore(event.time_stamp, m_clock.now)) event.time_stamp = m_clock.now;
        Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &event);
    }
}

void ModuleRunner::RunStretch(int32_t start, int32_t count) {
    if (count <= 0) return;
    if (m_sleeping) {
        for (const vxhost::PinDescription& pin : m_pins) {
            if (!pin.IsOutput() || !pin.IsSample()) continue;
            std::fill(Buffer(pin.index) + start, Buffer(pin.index) + start + count, 0.0f);
        }
        return;
    }
    CurrentRunner current(this);
    if (m_factory) {
        reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)
            ->process_entry(Object(), start, count);
    } else {
        reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor)
            ->process_entry(m_descriptor, start, count);
    }
}

void ModuleRunner::Process(int32_t frames) {
    vxhost::DriveBlock(
        m_factory, m_clock, frames,
        [this](uint32_t end, PinEvent& event) { return TakeDueEvent(end, event); },
        [this](const PinEvent& event) { Deliver(event); },
        [this](int32_t start, int32_t count) { RunStretch(start, count); });
}

intptr_t ModuleRunner::OnRequest(int32_t opcode, int32_t index, int32_t, void* ptr) {
    const bool pin_in_range = index >= 0 && static_cast<size_t>(index) < m_pins.size();
    switch (opcode) {
        case HOST_PIN_CONNECTED:
            return pin_in_range && m_connected[static_cast<size_t>(index)] ? 1 : 0;
        case HOST_SAMPLE_CLOCK:
            return static_cast<intptr_t>(m_clock.now);
        case HOST_PIN_BUFFER:
            return pin_in_range ? reinterpret_cast<intptr_t>(Buffer(index)) : 0;
        case HOST_BUFFER_CLOCK:
            return static_cast<intptr_t>(m_clock.start);
        case HOST_SLEEP:
            m_sleeping = true;
            return 0;
        case HOST_PIN_COUNT:
            return static_cast<intptr_t>(m_pins.size());
        case HOST_POST_EVENT:
            if (ptr != nullptr) QueueEvent(*static_cast<const PinEvent*>(ptr));
            return 1;
        default:
            return 0;
    }
}

}  // namespace vxlv2
