// The port map of a bridge bundle: which pin each LV2 port of each plug-in form carries and
// how. `vxhost lv2` writes it into the bundle as bridge.ports; the bridge reads it back when
// the host asks for its descriptors and when it instantiates a plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxlv2 {

// How a port carries its pin.
enum class PortKind {
    kAudio,    // lv2:AudioPort, sample units, streaming
    kControl,  // lv2:ControlPort in volts (1 V is 0.1 in a sample buffer), a setting
    kList,     // lv2:ControlPort holding a list item value
    kCv,       // lv2:CVPort, sample units, streaming
};

struct PortEntry {
    uint32_t index = 0;  // LV2 port index
    int32_t pin = 0;     // module pin
    PortKind kind = PortKind::kAudio;
};

// The two plug-ins of a bundle, one binary.
enum class PluginForm { kDaw = 0, kModular = 1 };

struct PortMap {
    std::string uri;          // DAW form; the modular form is uri + kModularSuffix
    std::string module_file;  // the module library, relative to the bundle
    std::vector<PortEntry> ports[2];
};

inline constexpr const char* kModularSuffix = "#cv";
inline constexpr const char* kPortMapFile = "bridge.ports";

const char* PortKindName(PortKind kind);
std::string FormatPortMap(const PortMap& map);
// Throws std::runtime_error naming the line for text that is not a port map.
PortMap ParsePortMap(const std::string& text);

}  // namespace vxlv2
