/*
 * Loads module libraries, reads what they say about themselves and their pins, and wraps the
 * engine that runs them in checks that throw Error. A library is recognized by its exported
 * symbols as one of two generations, and later calls branch on that. Descriptions come from
 * temporary objects that are closed again, while an Instance keeps its object until Close or
 * destruction. Requests from modules enter through one callback, which finds the engine by the
 * current call or by a table of live descriptors. That table and the list of assertion reports are
 * shared by the whole process, each under its own mutex.
 */
#include "vxhost/Host.h"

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
#include "vxhost/Files.h"

namespace vxhost {

namespace {

using text::EqualsIgnoreCase;
using text::Trim;

// Engines by descriptor, for requests made while the host is not calling the module: a
// benchmark or test calling a process entry directly.
std::mutex g_instances_mutex;
std::unordered_map<ModuleDescriptor*, HostEngine*> g_instances;

// A null engine removes the entry; otherwise the descriptor is added or its entry replaced.
void RegisterInstance(ModuleDescriptor* descriptor, HostEngine* engine) {
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    if (engine) {
        g_instances[descriptor] = engine;
    } else {
        g_instances.erase(descriptor);
    }
}

// The lock covers the lookup only, so the caller relies on the instance staying alive while it
// uses the engine.
HostEngine* FindInstance(ModuleDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    const auto found = g_instances.find(descriptor);
    return found == g_instances.end() ? nullptr : found->second;
}

// The HostCallback of every object the host library makes: the engine calling the module
// answers; else the instance registered for the descriptor; else (a temporary object made to
// read descriptions) nobody, with 0.
intptr_t HostCallbackFunction(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                              int32_t value, void* ptr, float opt) {
    HostEngine* engine = HostEngine::CurrentFor(descriptor);
    if (engine == nullptr) engine = FindInstance(descriptor);
    if (engine == nullptr) return 0;
    return engine->OnRequest(opcode, index, value, ptr, opt);
}

std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Null texts become empty strings. The variable stays a raw address supplied by the module and is
// usable only as long as the module's object lives.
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

// Filled by vx_assertion_hook and emptied by TakeAssertionReports, both under this mutex.
std::mutex g_reports_mutex;
std::vector<AssertionReport> g_reports;

}  // namespace

// -------------------------------------------------------------------------------------------
// Pin descriptions

std::vector<PinDescription> QueryPins(DispatcherEntry dispatcher, ModuleDescriptor* descriptor) {
    std::vector<PinDescription> pins;
    // Pins are numbered without gaps: the first index answered with 0 ends the list, and kMaxPins
    // bounds a module that never says no.
    for (int32_t i = 0; i < kMaxPins; ++i) {
        PinInfo info;
        // Fields the module leaves alone then read as null or 0, which Describe can handle.
        std::memset(&info, 0, sizeof info);
        if (dispatcher(descriptor, DISPATCH_PIN_INFO, i, 0, &info, 0.0f) == 0) break;
        pins.push_back(Describe(i, info));
    }
    return pins;
}

// Items without a number get their position as value, and an explicit number does not shift those
// after it: "Off, On=5, Late" gives 0, 5 and 2.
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
            // Text that is not a number reads as 0.
            entry.value = static_cast<int32_t>(
                std::strtol(Trim(item.substr(equals + 1)).c_str(), nullptr, 10));
        }
        // An item without a label is left out but still uses up a position, so in "A,,B" the value
        // of B is 2.
        if (!entry.label.empty()) items.push_back(entry);
        ++position;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// A default of "5" gives 0.5; an empty one gives silence.
float PinDescription::DefaultSample() const {
    if (default_text.empty()) return 0.0f;
    // Sample pins give their default in volts; 1.0 in a buffer stands for 10 V.
    return static_cast<float>(std::strtod(default_text.c_str(), nullptr) / 10.0);
}

int32_t PinDescription::DefaultItem() const {
    if (default_text.empty()) return 0;
    return static_cast<int32_t>(std::strtol(default_text.c_str(), nullptr, 10));
}

// Compares without regard to case or to blanks around the label asked for; the first match wins.
// An unknown label gives nullopt, since 0 is an ordinary item value.
std::optional<int32_t> PinDescription::ItemValue(std::string_view label) const {
    for (const ListItem& item : items) {
        if (EqualsIgnoreCase(item.label, Trim(label))) return item.value;
    }
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------
// Libraries

std::shared_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path) {
    // Checked before loading, so that a missing file or a directory is reported as such.
    if (const std::string problem = FileProblem(path); !problem.empty()) {
        throw Error("cannot open module '" + path + "': " + problem);
    }
    std::string why;
    void* handle = loader::Open(path, why);
    if (handle == nullptr) throw Error("cannot load module '" + path + "': " + why);
    // The object owns the handle from here on, so each throw below also unloads the library.
    std::shared_ptr<ModuleLibrary> library(new ModuleLibrary);
    library->m_path = path;
    library->m_handle = handle;
    library->get_properties = reinterpret_cast<GetModulePropertiesEntry>(
        loader::Find(handle, VX_EXPORT_GET_MODULE_PROPERTIES));
    library->make_module =
        reinterpret_cast<MakeModuleEntry>(loader::Find(handle, VX_EXPORT_MAKE_MODULE));
    library->main_entry =
        reinterpret_cast<SingleMainEntry>(loader::Find(handle, VX_EXPORT_SINGLE_MAIN));
    // The factory symbols take precedence over main. Having just one of the two is an error even
    // when main is there as well.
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

// A factory library answers without making an object; a single module must be created, asked and
// closed. Only the factory branch fills in the flags.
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
        // No engine is current while the temporary object is in use, so its requests are not
        // answered on behalf of some other instance.
        HostEngine::CurrentScope none(nullptr);
        ModuleDescriptor* descriptor = main_entry(&HostCallbackFunction);
        if (descriptor == nullptr) throw Error("module '" + m_path + "' created no object");
        DispatcherEntry dispatcher = DispatcherOf(m_generation, descriptor);
        const bool described = dispatcher(descriptor, DISPATCH_MODULE_INFO, 0, 0, &info, 0.0f) != 0;
        // Closed before the answer is examined, so the object does not outlive a failure.
        dispatcher(descriptor, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
        if (!described) throw Error("module '" + m_path + "' does not describe itself");
    }
    identity.name = TextOrEmpty(info.name);
    identity.identifier = TextOrEmpty(info.identifier);
    identity.about = TextOrEmpty(info.about);
    return identity;
}

// Makes an object just to ask for its pins. The descriptions returned have no variable, so
// WriteValue does nothing on them.
std::vector<PinDescription> ModuleLibrary::Pins() {
    HostEngine::CurrentScope none(nullptr);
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

void PinDescription::WriteValue(int32_t value) const {
    if (variable == nullptr) return;
    // The pin's type decides how many bytes are written, since the module's variable has just that
    // width. A list value is cut to 16 bits (70000 would be stored as 4464), a flag becomes 0 or
    // 1, and other types are left untouched.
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

// -------------------------------------------------------------------------------------------
// Instances: the engine behind checks that throw Error

Instance::Instance(std::shared_ptr<ModuleLibrary> library, InstanceOptions options)
    : m_engine(std::move(library), options, &HostCallbackFunction) {
    // Makes the engine findable for requests that arrive outside a host call; Dispatch removes the
    // entry on closing.
    RegisterInstance(m_engine.Descriptor(), &m_engine);
}

// Closes the object if the caller has not. Exceptions are swallowed because one leaving a
// destructor would end the program.
Instance::~Instance() {
    if (m_engine.Descriptor() != nullptr && !m_engine.Closed()) {
        try {
            Close();
        } catch (...) {
        }
    }
}

void Instance::ThrowNoPin(int32_t pin) const {
    throw Error("module '" + m_engine.Library()->Path() + "' has no pin " + std::to_string(pin));
}

// Null for a single-module library. The generation must be tested before the cast, as only factory
// descriptors have this layout.
FactoryProcessEntry Instance::ProcessEntry() const {
    if (GetGeneration() != Generation::kFactory) return nullptr;
    return reinterpret_cast<ModuleDescriptorFactory*>(Descriptor())->process_entry;
}

intptr_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_engine.Closed()) {
        throw Error("module '" + m_engine.Library()->Path() + "': instance already closed");
    }
    const intptr_t answer = m_engine.Dispatch(opcode, index, value, ptr, opt);
    // The object is gone: nothing may reach it through this instance again.
    if (opcode == DISPATCH_CLOSE) RegisterInstance(Descriptor(), nullptr);
    return answer;
}

// The engine answers false for a pin it does not have; this and the next two setters turn that
// into an Error.
void Instance::SetInitialStatus(int32_t pin, int32_t status) {
    if (!m_engine.SetInitialStatus(pin, status)) ThrowNoPin(pin);
}

void Instance::SetInitialValue(int32_t pin, int32_t value) {
    if (!m_engine.SetInitialValue(pin, value)) ThrowNoPin(pin);
}

void Instance::SetConnected(int32_t pin, bool connected) {
    if (!m_engine.SetConnected(pin, connected)) ThrowNoPin(pin);
}

void Instance::Open() {
    if (m_engine.Closed()) {
        throw Error("module '" + m_engine.Library()->Path() + "': instance already closed");
    }
    m_engine.Open(true);
}

// Closing twice is harmless here, whereas Dispatch throws on a closed instance. Going through
// Dispatch also takes the descriptor out of the table.
void Instance::Close() {
    if (m_engine.Closed()) return;
    Dispatch(DISPATCH_CLOSE);
}

float* Instance::Buffer(int32_t pin) {
    if (!m_engine.HasSlot(pin)) ThrowNoPin(pin);
    return m_engine.Buffer(pin);
}

// Fills the whole block, however few samples the next Process call covers.
void Instance::Fill(int32_t pin, float value) {
    float* buffer = Buffer(pin);
    std::fill(buffer, buffer + m_engine.BlockSize(), value);
}

// Returns the first pin of that name, ignoring case, or -1 when there is none.
int32_t Instance::FindPin(std::string_view name) const {
    for (const PinDescription& pin : Pins()) {
        if (EqualsIgnoreCase(pin.name, Trim(name))) return pin.index;
    }
    return -1;
}

size_t Instance::CountRequests(int32_t opcode) const {
    return static_cast<size_t>(
        std::count_if(Requests().begin(), Requests().end(),
                      [&](const HostRequest& r) { return r.opcode == opcode; }));
}

void Instance::ChangePin(int32_t pin, int32_t status, int32_t value, uint32_t offset) {
    m_engine.ChangePin(pin, status, value, offset);
}

void Instance::QueueEvent(const PinEvent& event) { m_engine.QueueEvent(event); }

void Instance::Process(int32_t frames) {
    const std::string& path = m_engine.Library()->Path();
    if (!m_engine.IsOpen()) throw Error("module '" + path + "': process before open");
    // With a block size of 64, counts from 1 to 64 pass; 0 and 65 throw before the module is
    // called.
    if (frames < 1 || frames > m_engine.BlockSize()) {
        throw Error("module '" + path + "': cannot process " + std::to_string(frames) +
                    " samples with block size " + std::to_string(m_engine.BlockSize()));
    }
    m_engine.Process(frames);
}

intptr_t Instance::OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_engine.OnRequest(opcode, index, value, ptr, opt);
}

// Swapping under the lock empties the list, so each report is handed out once.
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
    // A report made on another thread during TakeAssertionReports waits here and lands in the
    // emptied list, for the next call to take.
    std::lock_guard<std::mutex> lock(vxhost::g_reports_mutex);
    vxhost::g_reports.push_back({source ? source : "", text ? text : ""});
}
