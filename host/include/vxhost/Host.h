/// @file
/// The host library: loads module libraries and drives their instances exactly as the
/// Voxhall host does (descriptor, dispatcher, pin buffers, time-stamped events, requests).
///
/// One Instance is driven by one thread at a time; different instances may run on different
/// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vx/vx_abi.h"

namespace vxhost {

/// Whether sample clock value `a` comes before `b`. The 32-bit clock wraps after 2^32 samples,
/// so clock values are ordered by their signed difference (valid for values less than 2^31
/// samples apart). Every host that queues or splits at time stamps compares with this.
inline bool ClockBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

/// The sample clock of one module instance as the host keeps it.
struct BlockClock {
    uint32_t now = 0;    ///< answered to HOST_SAMPLE_CLOCK; moves as the block is cut
    uint32_t start = 0;  ///< answered to HOST_BUFFER_CLOCK: the clock at the block's first sample
};

/// Every failure of loading or driving a module: the message names the file and the problem.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The interface generation a module library implements.
enum class Generation { kFactory, kSingleModule };

/// One item of a list pin.
struct ListItem {
    std::string label;  ///< as shown and typed ("LP")
    int32_t value = 0;  ///< the value the module receives
};

/// A pin as the module describes it (DISPATCH_PIN_INFO).
struct PinDescription {
    int32_t index = 0;               ///< the pin's index
    std::string name;                ///< the pin's name
    int32_t direction = DIR_INPUT;   ///< a PinDirection
    int32_t data_type = DT_FSAMPLE;  ///< a PinDataType
    std::string default_text;        ///< the default as text (volts for sample pins)
    std::string list_text;           ///< list items or range text
    int32_t flags = 0;               ///< PF_ bits (factory generation)
    void* variable = nullptr;        ///< the module field in the describing instance
    std::vector<ListItem> items;     ///< DT_LIST pins: items parsed from list_text

    bool IsOutput() const { return direction == DIR_OUTPUT; }  ///< an output pin
    bool IsSample() const { return data_type == DT_FSAMPLE; }  ///< a sample-buffer pin
    bool IsList() const { return data_type == DT_LIST; }       ///< a list pin
    /// Default in sample units for sample pins (the text is in volts), item value for lists.
    float DefaultSample() const;
    /// The default item value of a list pin.
    int32_t DefaultItem() const;
    /// The item whose label matches (case-insensitive), if any.
    std::optional<int32_t> ItemValue(std::string_view label) const;
    /// Writes a new value of a list, bool, int or word pin into the module field `variable`
    /// (as a host does before delivering a factory generation pin change); other pins, and
    /// pins without a field, are left alone. Allocation-free.
    void WriteValue(int32_t value) const;
};

/// The texts a module names itself with.
struct ModuleIdentity {
    std::string name;        ///< short name
    std::string identifier;  ///< maker's name or initials first
    std::string about;       ///< about text
    int32_t flags = 0;       ///< factory generation only
};

/// Parses a list text such as "LP=0, HP=1" or "Continuous,Gated,Mixed" (values by position).
std::vector<ListItem> ParseListText(std::string_view text);

/// A loaded module library (dlopen). Shared by the instances made from it.
class ModuleLibrary {
public:
    /// Throws Error naming the file for a missing file, a file that is not a shared library,
    /// or a library without a complete set of entry points.
    static std::shared_ptr<ModuleLibrary> Load(const std::string& path);
    ~ModuleLibrary();

    const std::string& Path() const { return m_path; }         ///< the file loaded
    Generation GetGeneration() const { return m_generation; }  ///< by its exports
    /// Name, identifier and about text (through a temporary instance in the single-module
    /// generation, which describes itself through its dispatcher).
    ModuleIdentity Identity();
    /// Pin descriptions (through a temporary instance).
    std::vector<PinDescription> Pins();

    /// Raw entry points (null where the generation has none).
    SingleMainEntry main_entry = nullptr;
    GetModulePropertiesEntry get_properties = nullptr;  ///< factory generation
    MakeModuleEntry make_module = nullptr;              ///< factory generation

private:
    ModuleLibrary() = default;
    std::string m_path;
    void* m_handle = nullptr;
    Generation m_generation = Generation::kFactory;
};

/// One request a module sent through its HostCallback.
struct HostRequest {
    int32_t opcode = 0;  ///< a HostOpcode
    int32_t index = 0;   ///< operand
    int32_t value = 0;   ///< operand
    intptr_t ptr = 0;    ///< operand (a clock for HOST_PIN_STATUS and HOST_PIN_SEND)
    float opt = 0.0f;    ///< operand
    uint32_t clock = 0;  ///< the host's sample clock when the request arrived
};

/// How an Instance is set up.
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
    bool IsOpen() const { return m_open; }  ///< between Open and Close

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

    /// Every request the module sent, in order.
    const std::vector<HostRequest>& Requests() const { return m_requests; }
    void ClearRequests() { m_requests.clear(); }            ///< forgets the requests seen so far
    size_t CountRequests(int32_t opcode) const;             ///< requests seen with that HostOpcode
    int32_t OutputStatus(int32_t pin) const;                ///< last HOST_PIN_STATUS for the pin
    bool Sleeping() const { return m_sleeping; }            ///< HOST_SLEEP sent and not resumed yet
    uint32_t Clock() const { return m_clock.now; }          ///< the host's sample clock
    void SetClock(uint32_t clock) { m_clock.now = clock; }  ///< jumps the host's clock
    const std::vector<PinDescription>& Pins() const { return m_pins; }  ///< as described
    int32_t PinCount() const { return m_pin_count; }                    ///< the host's pin count
    /// Index of the pin with that name, or -1.
    int32_t FindPin(std::string_view name) const;
    ModuleDescriptor* Descriptor() const { return m_descriptor; }  ///< the module's handle
    void* Object() const;  ///< the module object (the descriptor's `object`)
    Generation GetGeneration() const { return m_library->GetGeneration(); }  ///< the library's
    const InstanceOptions& Options() const { return m_options; }             ///< as given
    /// Factory generation: the descriptor's current process entry.
    FactoryProcessEntry ProcessEntry() const;
    /// A dispatcher request, with this instance as the current one for the module's requests.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    /// Used by the host callback.
    intptr_t OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

private:
    struct PendingEvent {
        PinEvent event;
        uint64_t order;
    };
    void Deliver(PinEvent event);
    void RunStretch(int32_t start, int32_t count);
    void WriteValueIntoModule(int32_t pin, int32_t value);
    void ResumeIfSleeping();

    std::shared_ptr<ModuleLibrary> m_library;
    InstanceOptions m_options;
    ModuleDescriptor* m_descriptor = nullptr;
    std::vector<PinDescription> m_pins;
    int32_t m_pin_count = 0;
    std::vector<std::vector<float>> m_buffers;
    std::vector<int32_t> m_initial_status;
    std::vector<int32_t> m_initial_value;
    std::vector<char> m_connected;
    std::vector<int32_t> m_output_status;
    std::vector<PendingEvent> m_pending;
    uint64_t m_event_order = 0;
    std::vector<HostRequest> m_requests;
    BlockClock m_clock;
    bool m_open = false;
    bool m_closed = false;
    bool m_sleeping = false;
};

/// Precondition reports of modules built with checks on ("VXModule_base: \"text\"").
struct AssertionReport {
    std::string source;  ///< "VXModule_base" or "VXPin"
    std::string text;    ///< the broken condition
};
/// The reports received since the last call, oldest first; clears them.
std::vector<AssertionReport> TakeAssertionReports();

}  // namespace vxhost
