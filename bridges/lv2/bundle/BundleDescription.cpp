/*
 * Builds the port lists of a module's plug-in forms from its pin descriptions and the ports table.
 * DescribeBundle first checks the table's rows against the pins, then has PinForm build the DAW
 * and modular forms and, if the table has a gate, GateForm build the third. Both get the pins'
 * ports from PinPort, which picks a list, a setting or a signal. Number then gives indices and
 * symbols to the finished lists, and only after that are the entries copied into the port map.
 * Table errors are thrown with the table's file and line.
 */
#include "BundleDescription.h"

#include <algorithm>
#include <cstdlib>

#include "PortSymbols.h"
#include "TableLines.h"

namespace vxbundle {

namespace {

using vxhost::Error;
using vxhost::PinDescription;
using vxlv2::PluginForm;
using vxlv2::PortKind;

// A sample buffer holds volts divided by ten.
constexpr double kSamplePerVolt = 0.1;

const PinDescription* FindPin(const std::vector<PinDescription>& pins, const std::string& name) {
    for (const PinDescription& pin : pins) {
        if (pin.name == name) return &pin;
    }
    return nullptr;
}

// Lists the pins that would have been accepted, for the error in TablePin.
std::string PinNames(const std::vector<PinDescription>& pins,
                     bool (*wanted)(const PinDescription&)) {
    std::string names;
    for (const PinDescription& pin : pins) {
        if (wanted(pin)) names += (names.empty() ? "" : ", ") + pin.name;
    }
    return names.empty() ? "none" : names;
}

bool IsSampleInput(const PinDescription& pin) { return pin.IsSample() && !pin.IsOutput(); }
bool IsSampleOutput(const PinDescription& pin) { return pin.IsSample() && pin.IsOutput(); }
bool IsListInput(const PinDescription& pin) { return pin.IsList() && !pin.IsOutput(); }

// The pin a table line names, which must be of the kind `wanted` tells.
const PinDescription& TablePin(const std::vector<PinDescription>& pins, const std::string& name,
                               bool (*wanted)(const PinDescription&), const char* what,
                               const std::string& where, const std::string& module) {
    const PinDescription* pin = FindPin(pins, name);
    if (pin == nullptr || !wanted(*pin)) {
        throw Error(where + "'" + name + "' is no " + what + " of " + module + " (its " + what +
                    "s: " + PinNames(pins, wanted) + ")");
    }
    // The reference points into `pins`, so it lasts only as long as that vector does.
    return *pin;
}

// Null means the table says nothing of the pin, which PinPort then treats as a signal. If a pin
// has several rows, the first one counts.
const PinRow* RowOf(const PortTable& table, const std::string& pin) {
    for (const PinRow& row : table.rows) {
        if (row.pin == pin) return &row;
    }
    return nullptr;
}

// A range that spans two decades or more from above zero reads best on a logarithmic scale.
bool SpansDecades(double minimum, double maximum) {
    // The first test also keeps a zero minimum out of the division. 20 to 2000 is a ratio of 100
    // and counts as logarithmic; 20 to 1000 does not.
    return minimum > 0.0 && maximum / minimum >= 100.0;
}

void SetRange(PortDescription& port, double minimum, double maximum, double fallback) {
    port.ranged = true;
    port.minimum = minimum;
    port.maximum = maximum;
    // std::clamp requires minimum <= maximum, so callers must pass the range in that order.
    port.fallback = std::clamp(fallback, minimum, maximum);
    port.logarithmic = SpansDecades(minimum, maximum);
}

PortDescription ListPort(const PinDescription& pin) {
    PortDescription port;
    port.entry.kind = PortKind::kList;
    port.items = pin.items;
    int32_t low = 0;
    int32_t high = 0;
    for (size_t i = 0; i < pin.items.size(); ++i) {
        // The first item sets both ends, so items 3 to 7 give the range 3 to 7 and not 0 to 7. An
        // empty list leaves 0 to 0.
        low = i == 0 ? pin.items[i].value : std::min(low, pin.items[i].value);
        high = i == 0 ? pin.items[i].value : std::max(high, pin.items[i].value);
    }
    port.ranged = true;
    port.minimum = low;
    port.maximum = high;
    port.fallback = std::clamp(pin.DefaultItem(), low, high);
    return port;
}

// A setting: in its unit in the DAW and gate forms, in sample units as CV.
PortDescription SettingPort(const PinDescription& pin, const PinRow& row, bool cv) {
    PortDescription port;
    // The pin's default is text in volts; strtod yields 0 when it does not start with a number,
    // and SetRange then moves the value into the row's range.
    const double volts = std::strtod(pin.default_text.c_str(), nullptr);
    port.comment = row.comment;
    if (cv) {
        port.entry.kind = PortKind::kCv;
        // The row's limits are taken as volts whatever its unit: -5 to 5 becomes -0.5 to 0.5, and
        // a default of 2 becomes 0.2.
        SetRange(port, row.minimum * kSamplePerVolt, row.maximum * kSamplePerVolt,
                 volts * kSamplePerVolt);
        port.logarithmic = false;  // a CV port carries a signal, not a knob
        return port;
    }
    if (row.unit == kHzUnit) {
        port.entry.kind = PortKind::kHz;
        // Clamped in volts, before the conversion. A row of 0 to 10 V with a default of 5 becomes
        // 13.75 to 14080 Hz with a default of 440, a ratio of 1024 and therefore logarithmic.
        const double clamped = std::clamp(volts, row.minimum, row.maximum);
        SetRange(port, vxlv2::VoltsToHz(row.minimum), vxlv2::VoltsToHz(row.maximum),
                 vxlv2::VoltsToHz(clamped));
        if (port.comment.empty())
            port.comment = "The module reads it as one volt per octave: 440 Hz is 5 V.";
    } else {
        port.entry.kind = PortKind::kControl;
        SetRange(port, row.minimum, row.maximum, volts);
    }
    // Must follow SetRange, because UnitOf is given the minimum in the port's own values, in Hz
    // for a kHz port.
    port.unit = UnitOf(row.unit, port.minimum);
    return port;
}

PortDescription PinPort(const PinDescription& pin, const PinRow* row, PluginForm form) {
    const bool cv = form == PluginForm::kModular;
    PortDescription port;
    // Lists come first, so they stay list ports in the modular form too. A row matters only for an
    // input marked as a setting; every other sample pin streams.
    if (pin.IsList()) {
        port = ListPort(pin);
    } else if (!pin.IsOutput() && row != nullptr && row->setting) {
        port = SettingPort(pin, *row, cv);
    } else {
        port.entry.kind = cv ? PortKind::kCv : PortKind::kAudio;
    }
    // Set after the branches, since ListPort and SettingPort return a whole new description that
    // would overwrite these fields.
    port.entry.pin = pin.index;
    port.output = pin.IsOutput();
    port.name = pin.name;
    return port;
}

PortDescription LatencyPort() {
    PortDescription port;
    port.entry.kind = PortKind::kLatency;
    port.entry.pin = -1;
    port.output = true;
    port.name = "Latency";
    // A symbol set here is kept by Number, which fills in only the empty ones.
    port.symbol = kLatencySymbol;
    port.comment = "The plug-in's latency in samples.";
    return port;
}

PortDescription EnabledPort() {
    PortDescription port;
    port.entry.kind = PortKind::kEnabled;
    port.entry.pin = -1;
    port.name = "Enabled";
    port.symbol = kEnabledSymbol;
    port.comment = "Off passes the input through unchanged.";
    SetRange(port, 0.0, 1.0, 1.0);
    return port;
}

bool IsPinPort(const PinDescription& pin) { return pin.IsSample() || pin.IsList(); }

// Indices in port order, and symbols for the pins' ports.
void Number(FormDescription& form) {
    // LV2 wants symbols to be unique within a plug-in, so the two fixed ones are handed over
    // before any pin name is turned into a symbol.
    PortSymbols symbols({kLatencySymbol, kEnabledSymbol});
    for (size_t i = 0; i < form.ports.size(); ++i) {
        PortDescription& port = form.ports[i];
        port.entry.index = static_cast<uint32_t>(i);
        if (port.symbol.empty()) port.symbol = symbols.Take(port.name);
    }
}

FormDescription PinForm(PluginForm kind, const std::vector<PinDescription>& pins,
                        const PortTable& table) {
    FormDescription form;
    form.form = kind;
    for (const PinDescription& pin : pins) {
        // Pins that are neither sample nor list get no port, so port and pin indices can differ:
        // if pin 1 is such a pin, port 1 carries pin 2.
        if (IsPinPort(pin)) form.ports.push_back(PinPort(pin, RowOf(table, pin.name), kind));
    }
    form.ports.push_back(LatencyPort());
    if (kind == PluginForm::kDaw) form.ports.push_back(EnabledPort());
    return form;
}

FormDescription GateForm(const std::vector<PinDescription>& pins, const PortTable& table,
                         const std::string& module) {
    // The caller must have checked that the table has a gate.
    const GateLine& gate = *table.gate;
    const std::string where = Where(table.file, gate.line);
    auto pin_of = [&](const std::string& name, bool (*wanted)(const PinDescription&),
                      const char* what) -> const PinDescription& {
        return TablePin(pins, name, wanted, what, where, module);
    };
    const PinDescription& gated = pin_of(gate.gated_pin, IsSampleOutput, "sample output");
    const PinDescription& factor = pin_of(gate.factor_pin, IsSampleOutput, "sample output");
    if (gated.index == factor.index)
        throw Error(where + "the gated output multiplies '" + gated.name + "' by itself");
    // The names are checked before any port is built; they are applied further down, when the
    // remaining outputs are added.
    for (const auto& [pin, name] : gate.output_names) {
        if (pin_of(pin, IsSampleOutput, "sample output").index == gated.index)
            throw Error(where + "'" + pin + "' is the gated output's own, not shown on its own");
    }

    FormDescription form;
    form.form = PluginForm::kGate;
    for (const PinDescription& pin : pins) {
        if (IsPinPort(pin) && !pin.IsOutput())
            form.ports.push_back(PinPort(pin, RowOf(table, pin.name), PluginForm::kGate));
    }
    // Runs while the form holds only inputs: the ports whose default it replaces must already
    // exist. The table names an item, and its value is what ends up in the port.
    for (const auto& [pin_name, item] : gate.list_defaults) {
        const PinDescription& pin = pin_of(pin_name, IsListInput, "list input");
        const std::optional<int32_t> value = pin.ItemValue(item);
        if (!value) throw Error(where + "'" + item + "' is no item of " + pin.name);
        for (PortDescription& port : form.ports) {
            if (port.entry.pin == pin.index) port.fallback = *value;
        }
    }
    PortDescription gated_port;
    gated_port.entry.kind = PortKind::kGated;
    gated_port.entry.pin = gated.index;
    gated_port.entry.factor_pin = factor.index;
    gated_port.output = true;
    gated_port.name = gate.gated_name;
    gated_port.comment = gated.name + " times " + factor.name + ".";
    form.ports.push_back(gated_port);
    for (const PinDescription& pin : pins) {
        // The gated pin is heard only through the product, while the factor pin still gets a port
        // of its own.
        if (!IsSampleOutput(pin) || pin.index == gated.index) continue;
        // No row is needed, since PinPort ignores rows for outputs.
        PortDescription port = PinPort(pin, nullptr, PluginForm::kGate);
        for (const auto& [pin_name, name] : gate.output_names) {
            if (pin_name == pin.name) port.name = name;
        }
        form.ports.push_back(port);
    }
    form.ports.push_back(LatencyPort());
    form.ports.push_back(EnabledPort());
    return form;
}

// The gate form's window pin: a setting the module reads in milliseconds.
int32_t DelayPin(const std::vector<PinDescription>& pins, const PortTable& table,
                 const std::string& module) {
    const GateLine& gate = *table.gate;
    // -1 is also the port map's default, and FormatPortMap then writes no delay line.
    if (gate.delay_pin.empty()) return -1;
    const std::string where = Where(table.file, gate.line);
    const PinDescription& pin =
        TablePin(pins, gate.delay_pin, IsSampleInput, "sample input", where, module);
    const PinRow* row = RowOf(table, pin.name);
    // WindowDelay takes the reading as milliseconds, so a row in another unit would give a delay
    // of the wrong length.
    if (row == nullptr || !row->setting || row->unit != "ms") {
        throw Error(where + "the delay pin '" + pin.name +
                    "' needs a control row in ms (the window the bridge delays by)");
    }
    return pin.index;
}

}  // namespace

BundleDescription DescribeBundle(const std::string& uri, const std::string& module_file,
                                 const vxhost::ModuleIdentity& identity,
                                 const std::vector<PinDescription>& pins, const PortTable& table) {
    // Later lookups go from pin to row, so a row with a misspelled pin would simply never be
    // found. This loop turns it into an error.
    for (const PinRow& row : table.rows) {
        TablePin(pins, row.pin, IsSampleInput, "sample input", Where(table.file, row.line),
                 identity.name);
    }
    BundleDescription bundle;
    bundle.about = identity.about;
    bundle.seed_state = table.seed_state;
    bundle.map.uri = uri;
    bundle.map.module_file = module_file;
    bundle.map.seed_state = table.seed_state;
    bundle.map.join_cells = table.join_cells;

    FormDescription daw = PinForm(PluginForm::kDaw, pins, table);
    daw.name = identity.name;
    daw.classes = table.classes;
    FormDescription modular = PinForm(PluginForm::kModular, pins, table);
    modular.name = identity.name + " (CV)";
    // The modular form is always a utility first; the table's classes follow, without naming that
    // one twice.
    modular.classes = {"lv2:UtilityPlugin"};
    for (const std::string& term : table.classes) {
        if (term != "lv2:UtilityPlugin") modular.classes.push_back(term);
    }
    bundle.forms.push_back(std::move(daw));
    bundle.forms.push_back(std::move(modular));
    if (table.gate) {
        FormDescription gate = GateForm(pins, table, identity.name);
        gate.name = identity.name + " Gate";
        gate.classes = {"lv2:GatePlugin"};
        bundle.forms.push_back(std::move(gate));
        bundle.map.delay_pin = DelayPin(pins, table, identity.name);
    }
    // The index comes from the form's own value and not from its place in the vector, so suffix
    // and port list match the enumeration.
    for (FormDescription& form : bundle.forms) {
        const int index = static_cast<int>(form.form);
        form.uri = uri + vxlv2::kFormSuffixes[index];
        // Has to come before the copy below, which would otherwise give every map entry index 0.
        Number(form);
        for (const PortDescription& port : form.ports)
            bundle.map.ports[index].push_back(port.entry);
    }
    return bundle;
}

}  // namespace vxbundle
