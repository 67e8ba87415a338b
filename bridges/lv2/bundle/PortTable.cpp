/*
 * Parses the text of a ports table into a PortTable, one meaningful line at a time. ParsePortTable
 * splits a line at '|', takes it as a pin row if the second field is a pin kind, and otherwise
 * lets the first field choose between the class, state, cells and gate lines. The helpers that
 * parse the fields count on it for at least two of them. A problem throws an Error that starts
 * with file and line, so parsing ends at the first one and no partial table is returned.
 */
#include "PortTable.h"

#include <sstream>

#include "PluginClasses.h"
#include "TableLines.h"
#include "Text.h"
#include "vxhost/Library.h"

namespace vxbundle {

namespace {

using vxhost::Error;

bool IsPinKind(const std::string& word) { return word == "audio" || word == "control"; }

PinRow ParsePinRow(const std::vector<std::string>& fields, const std::string& where) {
    PinRow row;
    row.pin = fields[0];
    if (row.pin.empty()) throw Error(where + "no pin name before the first '|'");
    // An audio row keeps the defaults of PinRow: `setting` stays false and the range and unit stay
    // unset.
    if (fields[1] == "audio") {
        if (fields.size() != 2)
            throw Error(where + "an audio row is 'PIN | audio', with nothing after it");
        return row;
    }
    // The count includes the pin and the kind, so five fields are a row without a comment and six
    // one with it. A '|' inside the comment would make a seventh and is refused.
    if (fields.size() < 5 || fields.size() > 6) {
        throw Error(where + "a control row is 'PIN | control | MIN | MAX | UNIT' and an " +
                    "optional '| COMMENT'");
    }
    row.setting = true;
    row.minimum = ParseNumber(fields[2], where, "minimum");
    row.maximum = ParseNumber(fields[3], where, "maximum");
    // Equal ends are refused as well: "5 | 5" leaves no range to turn through.
    if (!(row.minimum < row.maximum)) {
        throw Error(where + "minimum " + fields[2] + " must be below maximum " + fields[3]);
    }
    row.unit = fields[4];
    // SplitFields has trimmed the ends, so a blank found here lies inside the unit, as in "m s".
    if (row.unit.empty() || row.unit.find_first_of(" \t\"\\") != std::string::npos)
        throw Error(where + "the unit must be one word (V, ms, s, hz...), not '" + row.unit + "'");
    if (fields.size() == 6) row.comment = fields[5];
    return row;
}

// The classes share one field and are separated by blanks: "FilterPlugin LowpassPlugin" gives two
// terms, kept in that order.
std::vector<std::string> ParseClasses(const std::vector<std::string>& fields,
                                      const std::string& where) {
    if (fields.size() != 2) throw Error(where + "a class line is 'class | CLASS...'");
    std::vector<std::string> classes;
    std::istringstream words(fields[1]);
    for (std::string word; words >> word;) {
        const std::optional<std::string> term = PluginClassTerm(word);
        if (!term) {
            throw Error(where + "'" + word + "' is no LV2 plug-in class (e.g. FilterPlugin, " +
                        "GeneratorPlugin, or a full <URI>)");
        }
        classes.push_back(*term);
    }
    // "class |" passes the count above, because SplitFields reports its empty second field.
    if (classes.empty()) throw Error(where + "a class line names no class");
    return classes;
}

// "A = B" -> {A, B}, both non-empty, or nothing.
std::optional<std::pair<std::string, std::string>> SplitAssignment(const std::string& text) {
    // The first '=' splits, so "A = B = C" gives "A" and "B = C".
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string left = vxhost::text::Trim(text.substr(0, equals));
    std::string right = vxhost::text::Trim(text.substr(equals + 1));
    if (left.empty() || right.empty()) return std::nullopt;
    return std::make_pair(std::move(left), std::move(right));
}

// Reads the parts after the word "gate" in whatever order they come. `line` is left for
// ParsePortTable to set.
GateLine ParseGate(const std::vector<std::string>& fields, const std::string& where) {
    GateLine gate;
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        // Fields arrive trimmed, so a bare "delay" does not match and a pin name follows the
        // keyword here. That is why a non-empty delay_pin can stand for a delay already seen.
        if (field.starts_with("delay ")) {
            if (!gate.delay_pin.empty()) throw Error(where + "the gate line has two delays");
            gate.delay_pin = vxhost::text::Trim(field.substr(6));
            continue;
        }
        const bool is_default = field.starts_with("default ");
        const auto assignment = SplitAssignment(is_default ? field.substr(8) : field);
        if (!assignment) {
            throw Error(where + "'" + field + "' is none of 'NAME = PIN * PIN', 'NAME = PIN', " +
                        "'delay PIN' and 'default PIN = ITEM'");
        }
        const auto& [left, right] = *assignment;
        // Defaults are taken before the search for '*', so an item label may contain one.
        if (is_default) {
            gate.list_defaults.emplace_back(left, right);
            continue;
        }
        const size_t times = right.find('*');
        if (times == std::string::npos) {
            // The pair is stored pin first, the reverse of the text: "Envelope = Output" becomes
            // {"Output", "Envelope"}.
            gate.output_names.emplace_back(right, left);
            continue;
        }
        const std::string pin = vxhost::text::Trim(right.substr(0, times));
        const std::string factor = vxhost::text::Trim(right.substr(times + 1));
        // Exactly two pins are multiplied; "Out = A * B * C" leaves "B * C" as the factor and is
        // refused.
        if (pin.empty() || factor.empty() || factor.find('*') != std::string::npos)
            throw Error(where + "a gated output is 'NAME = PIN * FACTOR_PIN', not '" + field + "'");
        if (!gate.gated_pin.empty()) throw Error(where + "the gate line has two gated outputs");
        gate.gated_name = left;
        gate.gated_pin = pin;
        gate.factor_pin = factor;
    }
    // The gated output is the one required part. It can stand anywhere on the line, so its absence
    // shows only after the loop.
    if (gate.gated_pin.empty())
        throw Error(where + "the gate line needs its gated output, 'NAME = PIN * FACTOR_PIN'");
    return gate;
}

// Class, state, cells and gate lines are each given once: `first` is the line number of the
// one seen (0: none yet), and becomes `number`.
void TakeOnce(const std::string& key, int& first, int number, const std::string& where) {
    // Line numbers start at 1, which leaves 0 free to mean none yet. `where` names the repeated
    // line, the message the first.
    if (first != 0) {
        throw Error(where + "a second " + key + " line (the first is line " +
                    std::to_string(first) + ")");
    }
    first = number;
}

}  // namespace

PortTable ParsePortTable(const std::string& text, const std::string& file) {
    PortTable table;
    table.file = file;
    int class_line = 0;
    int state_line = 0;
    int cells_line = 0;
    int gate_line = 0;
    for (const TableLine& line : MeaningfulLines(text)) {
        const std::string where = Where(file, line.number);
        const std::vector<std::string> fields = SplitFields(line.text, '|');
        const std::string& key = fields[0];
        // A line without '|' has a single field, so this must come before fields[1] is read.
        if (fields.size() < 2) {
            throw Error(where + "expected 'PIN | audio', 'PIN | control | MIN | MAX | UNIT', " +
                        "or a class, state, cells or gate line");
        }
        // The kind is tested before the key, so a pin may itself be called "gate" or "class":
        // "gate | audio" is a pin row.
        if (IsPinKind(fields[1])) {
            PinRow row = ParsePinRow(fields, where);
            row.line = line.number;
            // Names are compared exactly, so "Pitch" and "pitch" count as two pins. The line
            // stored in each row serves this message.
            for (const PinRow& earlier : table.rows) {
                if (earlier.pin == row.pin) {
                    throw Error(where + "pin '" + row.pin + "' has a row already, on line " +
                                std::to_string(earlier.line));
                }
            }
            table.rows.push_back(std::move(row));
        } else if (key == "class") {
            TakeOnce(key, class_line, line.number, where);
            table.classes = ParseClasses(fields, where);
        } else if (key == "state") {
            if (fields.size() != 2 || fields[1] != "seed")
                throw Error(where + "a state line is 'state | seed' (the only state kept)");
            TakeOnce(key, state_line, line.number, where);
            table.seed_state = true;
        } else if (key == "cells") {
            if (fields.size() != 2 || fields[1] != "joined")
                throw Error(where + "a cells line is 'cells | joined'");
            TakeOnce(key, cells_line, line.number, where);
            table.join_cells = true;
        } else if (key == "gate") {
            TakeOnce(key, gate_line, line.number, where);
            table.gate = ParseGate(fields, where);
            // Set last, since assigning ParseGate's result replaces the whole GateLine.
            table.gate->line = line.number;
        } else {
            throw Error(where + "unknown kind '" + fields[1] + "' for pin '" + key +
                        "' (audio or control)");
        }
    }
    return table;
}

PortTable ReadPortTable(const std::string& path) {
    return ParsePortTable(ReadTextFile(path), path);
}

}  // namespace vxbundle
