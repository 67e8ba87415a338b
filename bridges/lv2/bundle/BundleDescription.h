// The plug-ins of a module's bundle, port by port: what the Turtle, the presets and the
// bridge's port map are all written from.
//
// Every bundle has the DAW form (URI: signals as audio ports, settings as control ports in
// their unit, lists as enumerations), the modular form (URI#cv: every sample pin a CV port
// in sample units) and, when the ports table has a gate line, the gate form (URI#gate: the
// DAW form's inputs, a gated output first). Each form ends with the ports no pin carries:
// latency, and in the DAW and gate forms enabled. The pins' ports keep pin order, so their
// indices and symbols stay as long as the module's pins do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PortMap.h"
#include "PortTable.h"
#include "PortUnits.h"
#include "vxhost/Library.h"

namespace vxbundle {

struct PortDescription {
    vxlv2::PortEntry entry;  // index, pin, kind as the bridge reads them
    bool output = false;
    std::string symbol;
    std::string name;
    std::string comment;  // may be empty
    // Input control ports and CV settings: the range and default in the port's own values.
    bool ranged = false;
    double minimum = 0.0;
    double maximum = 0.0;
    double fallback = 0.0;
    bool logarithmic = false;
    std::optional<PortUnit> unit;
    std::vector<vxhost::ListItem> items;  // list ports
};

struct FormDescription {
    vxlv2::PluginForm form = vxlv2::PluginForm::kDaw;
    std::string uri;
    std::string name;
    std::vector<std::string> classes;  // Turtle terms beyond lv2:Plugin
    std::vector<PortDescription> ports;
};

struct BundleDescription {
    std::string about;
    bool seed_state = false;
    std::vector<FormDescription> forms;  // DAW, modular, then gate if there is one
    vxlv2::PortMap map;
};

inline constexpr const char* kLatencySymbol = "latency";
inline constexpr const char* kEnabledSymbol = "enabled";

// Throws vxhost::Error "TABLE:LINE: problem" for a table line that does not fit the pins.
BundleDescription DescribeBundle(const std::string& uri, const std::string& module_file,
                                 const vxhost::ModuleIdentity& identity,
                                 const std::vector<vxhost::PinDescription>& pins,
                                 const PortTable& table);

}  // namespace vxbundle
