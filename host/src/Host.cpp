#include "vxhost/Host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ModuleLoader.h"
#include "Text.h"
#include "vxhost/BlockDriver.h"

namespace vxhost {

namespace {

using text::EqualsIgnoreCase;
using text::Trim;

constexpr int32_t kMaxPins = 4096;

// The instance a module's requests belong to: every request happens inside a call from the
// host, on that call's thread, so the host marks the instance it is calling.
thread_local Instance* t_current = nullptr;

class CurrentInstance {
public:
    explicit CurrentInstance(Instance* instance) : m_saved(t_current) { t_current = instance; }
    ~CurrentInstance() { t_current = m_saved; }
    CurrentInstance(const CurrentInstance&) = delete;
    CurrentInstance& operator=(const CurrentInstance&) = delete;

private:
    Instance* m_saved;
};

// Instances by descriptor, for requests made while the host is not marking an instance: a
// benchmark or test calling a process entry directly.
std::mutex g_instances_mutex;
std::unordered_map<ModuleDescriptor*, Instance*> g_instances;

void RegisterInstance(ModuleDescriptor* descriptor, Instance* instance) {
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    if (instance) {
        g_instances[descriptor] = instance;
    } else {
        g_instances.erase(descriptor);
    }
}

Instance* FindInstance(ModuleDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    const auto found = g_instances.find(descriptor);
    return found == g_instances.end() ? nullptr : found->second;
}

intptr_t HostCallbackFunction(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                              int32_t value, void* ptr, float opt) {
    Instance* instance = t_current;
    if (instance != nullptr && instance->Descriptor() != nullptr &&
        instance->Descriptor() != descriptor) {
        instance = nullptr;
    }
    if (instance == nullptr) instance = FindInstance(descriptor);
    if (instance == nullptr) return 0;  // a temporary object made to read descriptions
    return instance->OnRequest(opcode, index, value, ptr, opt);
}

std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

PinDescription Describe(int32_t index, const PinInfo& info) {
    PinDescription pin;
    pin.index = index;
    pin.name = TextOrEmpty(info.name);
    pin.direction = info.direction;
    pin.data_type = info.data_type;
    pin.default_text = TextOrEmpty(info.default_text);
    pin.list_text = TextOrEmpty(info.list_text);
    pin.flags = info.flags;
    pin.variable = info.variable;
    if (pin.IsList()) pin.items = ParseListText(pin.list_text);
    return pin;
}

std::vector<PinDescription> QueryPins(DispatcherEntry dispatcher, ModuleDescriptor* descriptor) {
    std::vector<PinDescription> pins;
    for (int32_t i = 0; i < kMaxPins; ++i) {
        PinInfo info;
        std::memset(&info, 0, sizeof info);
        if (dispatcher(descriptor, DISPATCH_PIN_INFO, i, 0, &info, 0.0f) == 0) break;
        pins.push_back(Describe(i, info));
    }
    return pins;
}

DispatcherEntry DispatcherOf(Generation generation, ModuleDescriptor* descriptor) {
    if (generation == Generation::kSingleModule) {
        return reinterpret_cast<ModuleDescriptorSingle*>(descriptor)->dispatcher;
    }
    return reinterpret_cast<ModuleDescriptorFactory*>(descriptor)->dispatcher;
}

std::mutex g_reports_mutex;
std::vector<AssertionReport> g_reports;

}  // namespace

// -------------------------------------------------------------------------------------------
// Pin descriptions

std::vector<ListItem> ParseListText(std::string_view text) {
    std::vector<ListItem> items;
    int32_t position = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t equals = item.find('=');
        ListItem entry;
        if (equals == std::string_view::npos) {
            entry.label = Trim(item);
            entry.value = position;
        } else {
            entry.label = Trim(item.substr(0, equals));
            entry.value = static_cast<int32_t>(
                std::strtol(Trim(item.substr(equals + 1)).c_str(), nullptr, 10));
        }
        if (!entry.label.empty()) items.push_back(entry);
        ++position;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

float PinDescription::DefaultSample() const {
    if (default_text.empty()) return 0.0f;
    // Sample pins give their default in volts; 1.0 in a buffer stands for 10 V.
    return static_cast<float>(std::strtod(default_text.c_str(), nullptr) / 10.0);
}

int32_t PinDescription::DefaultItem() const {
    if (default_text.empty()) return 0;
    return static_cast<int32_t>(std::strtol(default_text.c_str(), nullptr, 10));
}

std::optional<int32_t> PinDescription::ItemValue(std::string_view label) const {
    for (const ListItem& item : items) {
        if (EqualsIgnoreCase(item.label, Trim(label))) return item.value;
    }
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------
// Libraries

std::shared_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw Error("cannot open module '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw Error("cannot open module '" + path + "': not a regular file");
    }
    std::string why;
    void* handle = loader::Open(path, why);
    if (handle == nullptr) throw Error("cannot load module '" + path + "': " + why);
    std::shared_ptr<ModuleLibrary> library(new ModuleLibrary);
    library->m_path = path;
    library->m_handle = handle;
    library->get_properties = reinterpret_cast<GetModulePropertiesEntry>(
        loader::Find(handle, VX_EXPORT_GET_MODULE_PROPERTIES));
    library->make_module =
        reinterpret_cast<MakeModuleEntry>(loader::Find(handle, VX_EXPORT_MAKE_MODULE));
    library->main_entry =
        reinterpret_cast<SingleMainEntry>(loader::Find(handle, VX_EXPORT_SINGLE_MAIN));
    if (library->get_properties || library->make_module) {
        if (!library->get_properties) {
            throw Error("module '" + path + "' lacks the symbol getModuleProperties");
        }
        if (!library->make_module) {
            throw Error("module '" + path + "' lacks the symbol makeModule");
        }
        library->m_generation = Generation::kFactory;
    } else if (library->main_entry) {
        library->m_generation = Generation::kSingleModule;
    } else {
        throw Error("'" + path +
                    "' is not a Voxhall module: it lacks the symbols main and "
                    "getModuleProperties/makeModule");
    }
    return library;
}

ModuleLibrary::~ModuleLibrary() {
    if (m_handle) loader::Close(m_handle);
}

ModuleIdentity ModuleLibrary::Identity() {
    ModuleIdentity identity;
    ModuleInfo info;
    std::memset(&info, 0, sizeof info);
    if (m_generation == Generation::kFactory) {
        if (get_properties(0, &info) == 0) {
            throw Error("module '" + m_path + "' answered no to getModuleProperties(0)");
        }
        identity.flags = info.flags;
    } else {
        CurrentInstance none(nullptr);
        ModuleDescriptor* descriptor = main_entry(&HostCallbackFunction);
        if (descriptor == nullptr) throw Error("module '" + m_path + "' created no object");
        DispatcherEntry dispatcher = DispatcherOf(m_generation, descriptor);
        const bool described = dispatcher(descriptor, DISPATCH_MODULE_INFO, 0, 0, &info, 0.0f) != 0;
        dispatcher(descriptor, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
        if (!described) throw Error("module '" + m_path + "' does not describe itself");
    }
    identity.name = TextOrEmpty(info.name);
    identity.identifier = TextOrEmpty(info.identifier);
    identity.about = TextOrEmpty(info.about);
    return identity;
}

std::vector<PinDescription> ModuleLibrary::Pins() {
    CurrentInstance none(nullptr);
    ModuleDescriptor* descriptor = m_generation == Generation::kFactory
                                       ? make_module(0, 1, &HostCallbackFunction, 0)
                                       : main_entry(&HostCallbackFunction);
    if (descriptor == nullptr) throw Error("module '" + m_path + "' created no object");
    DispatcherEntry dispatcher = DispatcherOf(m_generation, descriptor);
    std::vector<PinDescription> pins = QueryPins(dispatcher, descriptor);
    dispatcher(descriptor, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
    for (PinDescription& pin : pins) pin.variable = nullptr;  // that object is gone
    return pins;
}

// -------------------------------------------------------------------------------------------
// Instances

Instance::Instance(std::shared_ptr<ModuleLibrary> library, InstanceOptions options)
    : m_library(std::move(library)), m_options(options) {
    if (!m_library) throw Error("no module library");
    if (m_options.block_size < 1) {
        throw Error("block size must be at least 1, not " + std::to_string(m_options.block_size));
    }
    {
        CurrentInstance current(this);
        m_descriptor =
            GetGeneration() == Generation::kFactory
                ? m_library->make_module(0, 1, &HostCallbackFunction, m_options.host_data)
                : m_library->main_entry(&HostCallbackFunction);
    }
    if (m_descriptor == nullptr) {
        throw Error("module '" + m_library->Path() + "' could not create an instance");
    }
    RegisterInstance(m_descriptor, this);
    if (m_options.send_sample_rate) {
        Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, m_options.sample_rate);
        Dispatch(DISPATCH_BLOCK_SIZE, 0, m_options.block_size);
    }
    {
        CurrentInstance current(this);
        m_pins = QueryPins(DispatcherOf(GetGeneration(), m_descriptor), m_descriptor);
    }
    m_pin_count = m_options.pin_count.value_or(static_cast<int32_t>(m_pins.size()));
    if (m_pin_count < 0) m_pin_count = 0;
    const size_t slots = std::max<size_t>(static_cast<size_t>(m_pin_count), m_pins.size());
    m_buffers.assign(slots, std::vector<float>(static_cast<size_t>(m_options.block_size), 0.0f));
    m_initial_status.assign(slots, STATUS_STEADY);
    m_initial_value.assign(slots, 0);
    m_connected.assign(slots, 1);
    m_output_status.assign(slots, STATUS_STEADY);
    for (const PinDescription& pin : m_pins) {
        const auto i = static_cast<size_t>(pin.index);
        if (pin.IsList()) m_initial_value[i] = pin.DefaultItem();
        if (pin.IsSample() && !pin.IsOutput()) Fill(pin.index, pin.DefaultSample());
        if (pin.IsSample() && pin.variable != nullptr) {
            // The host owns every buffer and tells the module where it is.
            *static_cast<float**>(pin.variable) = m_buffers[i].data();
        }
        if (GetGeneration() == Generation::kFactory)
            WriteValueIntoModule(pin.index, m_initial_value[i]);
    }
}

Instance::~Instance() {
    if (m_descriptor != nullptr && !m_closed) {
        try {
            Close();
        } catch (...) {
        }
    }
}

void* Instance::Object() const {
    if (GetGeneration() == Generation::kSingleModule) {
        return reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor)->object;
    }
    return reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->object;
}

FactoryProcessEntry Instance::ProcessEntry() const {
    if (GetGeneration() != Generation::kFactory) return nullptr;
    return reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->process_entry;
}

intptr_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_closed) throw Error("module '" + m_library->Path() + "': instance already closed");
    CurrentInstance current(this);
    const intptr_t answer =
        DispatcherOf(GetGeneration(), m_descriptor)(m_descriptor, opcode, index, value, ptr, opt);
    if (opcode == DISPATCH_CLOSE) {
        // The object is gone: nothing may reach it through this instance again.
        RegisterInstance(m_descriptor, nullptr);
        m_closed = true;
        m_open = false;
    }
    return answer;
}

void Instance::SetInitialStatus(int32_t pin, int32_t status) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_initial_status.size()) {
        throw Error("module '" + m_library->Path() + "' has no pin " + std::to_string(pin));
    }
    m_initial_status[static_cast<size_t>(pin)] = status;
}

void Instance::SetInitialValue(int32_t pin, int32_t value) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_initial_value.size()) {
        throw Error("module '" + m_library->Path() + "' has no pin " + std::to_string(pin));
    }
    m_initial_value[static_cast<size_t>(pin)] = value;
    if (GetGeneration() == Generation::kFactory) WriteValueIntoModule(pin, value);
}

void Instance::SetConnected(int32_t pin, bool connected) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_connected.size()) {
        throw Error("module '" + m_library->Path() + "' has no pin " + std::to_string(pin));
    }
    m_connected[static_cast<size_t>(pin)] = connected ? 1 : 0;
}

void Instance::Open() {
    Dispatch(DISPATCH_OPEN);
    m_open = true;
    for (const PinDescription& pin : m_pins) {
        if (pin.IsOutput() || pin.index >= m_pin_count) continue;
        const auto i = static_cast<size_t>(pin.index);
        PinEvent event{m_clock.now,        EVENT_PIN_CHANGE, m_initial_status[i],
                       m_initial_value[i], pin.index,        nullptr};
        Deliver(event);
    }
}

void Instance::Close() {
    if (m_closed) return;
    Dispatch(DISPATCH_CLOSE);
}

float* Instance::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size()) {
        throw Error("module '" + m_library->Path() + "' has no pin " + std::to_string(pin));
    }
    return m_buffers[static_cast<size_t>(pin)].data();
}

void Instance::Fill(int32_t pin, float value) {
    float* buffer = Buffer(pin);
    std::fill(buffer, buffer + m_options.block_size, value);
}

int32_t Instance::FindPin(std::string_view name) const {
    for (const PinDescription& pin : m_pins) {
        if (EqualsIgnoreCase(pin.name, Trim(name))) return pin.index;
    }
    return -1;
}

size_t Instance::CountRequests(int32_t opcode) const {
    return static_cast<size_t>(
        std::count_if(m_requests.begin(), m_requests.end(),
                      [&](const HostRequest& r) { return r.opcode == opcode; }));
}

int32_t Instance::OutputStatus(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= m_output_status.size()) return STATUS_STEADY;
    return m_output_status[static_cast<size_t>(pin)];
}

void Instance::ChangePin(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
    QueueEvent(PinEvent{m_clock.now + offset, EVENT_PIN_CHANGE, status, value, pin, nullptr});
}

void Instance::QueueEvent(const PinEvent& event) {
    PendingEvent pending{event, m_event_order++};
    pending.event.next = nullptr;
    // Kept in time-stamp order; equal stamps stay in the order they were queued.
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), pending,
                               [](const PendingEvent& a, const PendingEvent& b) {
                                   return ClockBefore(a.event.time_stamp, b.event.time_stamp);
                               });
    m_pending.insert(at, pending);
}

void PinDescription::WriteValue(int32_t value) const {
    if (variable == nullptr) return;
    switch (data_type) {
        case DT_LIST:
            *static_cast<int16_t*>(variable) = static_cast<int16_t>(value);
            break;
        case DT_BOOL:
            *static_cast<uint8_t*>(variable) = value != 0 ? 1 : 0;
            break;
        case DT_INT:
        case DT_WORD:
            *static_cast<int32_t*>(variable) = value;
            break;
        default:
            break;
    }
}

void Instance::WriteValueIntoModule(int32_t pin, int32_t value) {
    if (pin >= 0 && static_cast<size_t>(pin) < m_pins.size())
        m_pins[static_cast<size_t>(pin)].WriteValue(value);
}

void Instance::ResumeIfSleeping() {
    if (!m_sleeping) return;
    m_sleeping = false;
    Dispatch(DISPATCH_RESUME);
}

void Instance::Deliver(PinEvent event) {
    event.next = nullptr;
    if (event.event_type == EVENT_PIN_CHANGE) ResumeIfSleeping();
    if (GetGeneration() == Generation::kFactory) {
        if (event.event_type == EVENT_PIN_CHANGE) {
            WriteValueIntoModule(static_cast<int32_t>(event.data_c), event.data_b);
        }
        if (ClockBefore(m_clock.now, event.time_stamp)) m_clock.now = event.time_stamp;
        event.time_stamp = m_clock.now;
        CurrentInstance current(this);
        reinterpret_cast<ModuleDescriptorFactory*>(m_descriptor)->event_entry(Object(), &event);
    } else {
        if (ClockBefore(event.time_stamp, m_clock.now)) event.time_stamp = m_clock.now;
        Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &event);
    }
}

void Instance::RunStretch(int32_t start, int32_t count) {
    if (count <= 0) return;
    if (m_sleeping) {
        for (const PinDescription& pin : m_pins) {
            if (!pin.IsOutput() || !pin.IsSample()) continue;
            float* out = Buffer(pin.index);
            std::fill(out + start, out + start + count, 0.0f);
        }
        return;
    }
    CurrentInstance current(this);
    if (GetGeneration() == Generation::kFactory) {
        ProcessEntry()(Object(), start, count);
    } else {
        reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor)
            ->process_entry(m_descriptor, start, count);
    }
}

void Instance::Process(int32_t frames) {
    if (!m_open) throw Error("module '" + m_library->Path() + "': process before open");
    if (frames < 1 || frames > m_options.block_size) {
        throw Error("module '" + m_library->Path() + "': cannot process " + std::to_string(frames) +
                    " samples with block size " + std::to_string(m_options.block_size));
    }
    if (m_options.output_fill) {
        for (const PinDescription& pin : m_pins) {
            if (!pin.IsOutput() || !pin.IsSample() || pin.index >= m_pin_count) continue;
            float* out = Buffer(pin.index);
            std::fill(out, out + frames, *m_options.output_fill);
        }
    }
    DriveBlock(
        GetGeneration() == Generation::kFactory, m_clock, frames,
        [this](uint32_t end, PinEvent& event) {
            if (m_pending.empty() || !ClockBefore(m_pending.front().event.time_stamp, end)) {
                return false;
            }
            event = m_pending.front().event;
            m_pending.erase(m_pending.begin());
            return true;
        },
        [this](const PinEvent& event) { Deliver(event); },
        [this](int32_t start, int32_t count) { RunStretch(start, count); });
}

intptr_t Instance::OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    m_requests.push_back(
        HostRequest{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, m_clock.now});
    const bool pin_in_range = index >= 0 && static_cast<size_t>(index) < m_buffers.size() &&
                              index < std::max<int32_t>(m_pin_count, 0);
    switch (opcode) {
        case HOST_PIN_STATUS:
            if (pin_in_range) m_output_status[static_cast<size_t>(index)] = value;
            return 0;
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

std::vector<AssertionReport> TakeAssertionReports() {
    std::lock_guard<std::mutex> lock(g_reports_mutex);
    std::vector<AssertionReport> reports;
    reports.swap(g_reports);
    return reports;
}

}  // namespace vxhost

// The hook through which modules built with checks on report a broken precondition.
extern "C" __attribute__((visibility("default"))) void vx_assertion_hook(const char* source,
                                                                         const char* text) {
    std::lock_guard<std::mutex> lock(vxhost::g_reports_mutex);
    vxhost::g_reports.push_back({source ? source : "", text ? text : ""});
}
