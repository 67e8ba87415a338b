// A module's LV2 ports table (lv2-ports.txt): what the module's own pin descriptions cannot
// say about its plug-ins. Lines, fields separated by '|':
//     Signal    | audio                          a sample input that is a signal
//     Pitch     | control | 0 | 10 | hz          a setting: range in volts, unit [| comment]
//     class     | FilterPlugin LowpassPlugin     the DAW form's plug-in classes
//     state     | seed                           each instance keeps a seed in its state
//     cells     | joined                         the bridge may run several grid cells in one
//                                                call: the output does not depend on the cuts
//     gate      | Out = Preroll * Output | Envelope = Output | delay Width ms
//                                                | default Mode = trapezoid
// A setting's unit is a word: V (volts), ms or s (the module reads volts as that time), or
// hz (one volt per octave, 5 V = 440 Hz, which the DAW form shows in Hz); any other word is
// shown as it is. docs/writing-a-module.md describes every line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vxbundle {

// The unit word of a one-volt-per-octave setting the DAW form shows in Hz.
inline constexpr const char* kHzUnit = "hz";

struct PinRow {
    int line = 0;
    std::string pin;
    bool setting = false;  // a control port in the DAW form; otherwise an audio port
    double minimum = 0.0;  // volts
    double maximum = 0.0;  // volts
    std::string unit;
    std::string comment;
};

// The gate form: the module's output PIN times its output FACTOR_PIN as the first output.
struct GateLine {
    int line = 0;
    std::string gated_name;
    std::string gated_pin;
    std::string factor_pin;
    std::string delay_pin;                                           // may be empty
    std::vector<std::pair<std::string, std::string>> output_names;   // pin -> port name
    std::vector<std::pair<std::string, std::string>> list_defaults;  // pin -> item label
};

struct PortTable {
    std::string file;  // for messages
    std::vector<PinRow> rows;
    std::vector<std::string> classes;  // Turtle terms: lv2:FilterPlugin, <uri>
    std::optional<GateLine> gate;
    bool seed_state = false;
    bool join_cells = false;
};

// Throws vxhost::Error "FILE:LINE: problem" for the first line that is not a table line.
PortTable ParsePortTable(const std::string& text, const std::string& file);
PortTable ReadPortTable(const std::string& path);

}  // namespace vxbundle
