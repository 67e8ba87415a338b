// The port map of a bridge bundle: which pin each LV2 port of each plug-in form carries and
// how. `vxhost lv2` writes it into the bundle as bridge.ports; the bridge reads it back when
// the host asks for its descriptors and when it instantiates a plug-in.
//
// The file, one entry per line ('#' starts a comment line):
//     uri URI                      the DAW form's URI; the other forms add their suffix
//     module FILE                  the module library, relative to the bundle
//     state seed                   optional: each instance keeps a seed in its LV2 state
//     cells joined                 optional: the module may run several grid cells in one call
//     delay PIN                    optional: the gate form's window pin (see kDelay below)
//     port FORM INDEX PIN KIND [FACTOR_PIN]
// FORM is daw, modular or gate. PIN is -1 for the ports no pin carries (latency, enabled).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vxhost/PitchVolts.h"

namespace vxlv2 {

// How a port carries its pin.
enum class PortKind {
    kAudio,    // lv2:AudioPort, sample units, streaming
    kControl,  // lv2:ControlPort in volts (1 V is 0.1 in a sample buffer), a setting
    kList,     // lv2:ControlPort holding a list item value
    kCv,       // lv2:CVPort, sample units, streaming
    kHz,       // lv2:ControlPort in Hz on a one-volt-per-octave setting (see HzToVolts)
    kLatency,  // output lv2:ControlPort, no pin: the plug-in's latency in samples
    kEnabled,  // input lv2:ControlPort, no pin: lv2:enabled, 0 bypasses the plug-in
    kGated,    // output lv2:AudioPort: PIN times FACTOR_PIN, both module outputs
};

struct PortEntry {
    uint32_t index = 0;  // LV2 port index
    int32_t pin = 0;     // module pin, -1 for kLatency and kEnabled
    PortKind kind = PortKind::kAudio;
    int32_t factor_pin = -1;  // kGated: the pin PIN is multiplied by
};

// The plug-ins of a bundle, one binary. Every bundle has the DAW and modular forms; a module
// whose table declares a gate has the gate form as well.
enum class PluginForm { kDaw = 0, kModular = 1, kGate = 2 };
inline constexpr int kFormCount = 3;

struct PortMap {
    std::string uri;          // DAW form; the others are uri + their suffix
    std::string module_file;  // the module library, relative to the bundle
    bool seed_state = false;  // the module draws from a generator the bridge seeds per instance
    // The module's output does not depend on how its runs are cut, so the whole grid cells of a
    // host run may go to it in one call (see kGridCell).
    bool join_cells = false;
    int32_t delay_pin = -1;  // gate form: the pin whose reading in ms sets the window delay
    std::vector<PortEntry> ports[kFormCount];
};

inline constexpr const char* kFormSuffixes[kFormCount] = {"", "#cv", "#gate"};
inline constexpr const char* kModularSuffix = "#cv";
inline constexpr const char* kGateSuffix = "#gate";
inline constexpr const char* kPortMapFile = "bridge.ports";

// Every run of the bridge is cut on this grid of sample positions counted from activation,
// and the module runs whole cells, one cell behind the host: a plug-in's output does not
// depend on the host's buffer size, at a latency of one cell. A module that runs one cell at
// a time sees the same calls whatever the host does; one whose map joins cells gets all the
// whole cells of a host run in one call (at most kMaxJoinedCells), which its output does not
// depend on.
inline constexpr int32_t kGridCell = 64;
inline constexpr int32_t kMaxJoinedCells = 64;

// A 1 V/octave setting shown in Hz: 5 V is 440 Hz and every volt an octave.
using vxhost::HzToVolts;
using vxhost::VoltsToHz;

// The gate form's window delay in samples at `rate` for a window reading of `ms`: a window of
// max(1, trunc(rate × ms / 1000)) samples, at most one second, delays by one sample less.
int32_t WindowDelay(double rate, float ms);

const char* PortKindName(PortKind kind);
std::string FormatPortMap(const PortMap& map);
// Throws std::runtime_error naming the line for text that is not a port map.
PortMap ParsePortMap(const std::string& text);

}  // namespace vxlv2
