/// @file
/// The host library: loads module libraries (Library.h) and drives their instances exactly as
/// the Voxhall host does (descriptor, dispatcher, pin buffers, time-stamped events, requests).
/// Instance is the engine of Engine.h with a queue that grows and every request kept, behind
/// an interface that checks its arguments and throws Error.
///
/// One Instance is driven by one thread at a time; different instances may run on different
/// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vx/vx_abi.h"
#include "vxhost/Engine.h"
#include "vxhost/Library.h"

namespace vxhost {

/// The engine as Instance drives it: a queue that grows as needed, every request kept. Driven
/// only through Instance (its current-engine slot lives in the host library).
using HostEngine = Engine<GrowingEventQueue, RequestLog>;

/// One module instance, driven block by block.
class Instance {
public:
    /// Creates the object, sets sample rate and block size, reads the pin descriptions and
    /// writes the pin buffer addresses into the module's fields. Throws Error on failure.
    explicit Instance(std::shared_ptr<ModuleLibrary> library, InstanceOptions options = {});
    ~Instance();  ///< closes the instance if still open
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    /// Settings for the values delivered after open (before Open).
    void SetInitialStatus(int32_t pin, int32_t status);
    void SetInitialValue(int32_t pin, int32_t value);  ///< list item value or value word
    /// HOST_PIN_CONNECTED answers; every pin is connected unless set otherwise.
    void SetConnected(int32_t pin, bool connected);

    /// DISPATCH_OPEN, then every input pin's initial value and status as a pin change at the
    /// current clock, pins in index order. Sample inputs start filled with their defaults.
    void Open();
    /// DISPATCH_CLOSE. The instance cannot be used afterwards.
    void Close();
    bool IsOpen() const { return m_engine.IsOpen(); }  ///< between Open and Close

    /// Pin buffers (block_size samples each, owned by the host).
    float* Buffer(int32_t pin);
    void Fill(int32_t pin, float value);  ///< sets every sample of the pin's buffer

    /// Queues a pin change at `offset` samples into the next processed stretch (time stamp =
    /// clock + offset). List and integer values are written into the module's field first in
    /// the factory generation, as a host does.
    void ChangePin(int32_t pin, int32_t status, int32_t value = 0, uint32_t offset = 0);
    /// Queues a raw event (its time stamp is absolute).
    void QueueEvent(const PinEvent& event);

    /// Processes `frames` samples (1 .. block_size) of every pin buffer from element 0,
    /// delivering queued events at their time stamps.
    void Process(int32_t frames);

    // Observations.

    /// Every request the module sent, in order, with the host's answers.
    const std::vector<HostRequest>& Requests() const { return m_engine.Log().Requests(); }
    void ClearRequests() { m_engine.Log().Clear(); }  ///< forgets the requests seen so far
    /// Makes room for `requests` recorded requests and `events` queued events, so that the
    /// host's own bookkeeping does not allocate inside Process up to those counts (a test that
    /// counts a module's allocations there counts only the module's).
    void Reserve(size_t requests, size_t events) {
        m_engine.Log().Reserve(requests);
        m_engine.Events().Reserve(events);
    }
    size_t CountRequests(int32_t opcode) const;  ///< requests seen with that HostOpcode
    /// Last HOST_PIN_STATUS for the pin.
    int32_t OutputStatus(int32_t pin) const { return m_engine.OutputStatus(pin); }
    bool Sleeping() const { return m_engine.Sleeping(); }  ///< HOST_SLEEP sent, not resumed yet
    uint32_t Clock() const { return m_engine.Clock(); }    ///< the host's sample clock
    void SetClock(uint32_t clock) { m_engine.SetClock(clock); }  ///< jumps the host's clock
    const std::vector<PinDescription>& Pins() const { return m_engine.Pins(); }  ///< as described
    int32_t PinCount() const { return m_engine.PinCount(); }  ///< the host's pin count
    /// Index of the pin with that name, or -1.
    int32_t FindPin(std::string_view name) const;
    ModuleDescriptor* Descriptor() const { return m_engine.Descriptor(); }  ///< the module's handle
    void* Object() const { return m_engine.Object(); }  ///< the descriptor's `object`
    Generation GetGeneration() const { return m_engine.GetGeneration(); }  ///< the library's
    const InstanceOptions& Options() const { return m_engine.Options(); }  ///< as given
    /// Factory generation: the descriptor's current process entry.
    FactoryProcessEntry ProcessEntry() const;
    /// A dispatcher request, with this instance as the current one for the module's requests.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    /// Used by the host callback.
    intptr_t OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

private:
    [[noreturn]] void ThrowNoPin(int32_t pin) const;

    HostEngine m_engine;
};

/// Precondition reports of modules built with checks on ("VXModule_base: \"text\"").
struct AssertionReport {
    std::string source;  ///< "VXModule_base" or "VXPin"
    std::string text;    ///< the broken condition
};
/// The reports received since the last call, oldest first; clears them.
std::vector<AssertionReport> TakeAssertionReports();

}  // namespace vxhost
