/// @file
/// Module libraries and what they say about themselves: loading a library (dlopen), its
/// generation and entry points, and the descriptions of its pins. The engine (Engine.h) and
/// vxhost::Instance (Host.h) drive the objects made from a library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vx/VXLimits.h"
#include "vx/vx_abi.h"

namespace vxhost {

using vx::kMaxPins;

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

/// Reads the pin descriptions of the object behind `descriptor`, from pin 0 upward until the
/// module answers no (at most kMaxPins). `variable` is the field in that object.
std::vector<PinDescription> QueryPins(DispatcherEntry dispatcher, ModuleDescriptor* descriptor);

/// The dispatcher entry in a descriptor of either generation.
inline DispatcherEntry DispatcherOf(Generation generation, ModuleDescriptor* descriptor) {
    if (generation == Generation::kSingleModule) {
        return reinterpret_cast<ModuleDescriptorSingle*>(descriptor)->dispatcher;
    }
    return reinterpret_cast<ModuleDescriptorFactory*>(descriptor)->dispatcher;
}

/// The module object behind a descriptor of either generation (its `object` field).
inline void* ObjectOf(Generation generation, ModuleDescriptor* descriptor) {
    if (generation == Generation::kSingleModule) {
        return reinterpret_cast<ModuleDescriptorSingle*>(descriptor)->object;
    }
    return reinterpret_cast<ModuleDescriptorFactory*>(descriptor)->object;
}

}  // namespace vxhost
