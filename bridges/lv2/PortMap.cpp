/*
 * Turns a bundle's port map into text and back, and works out how far the gate form's window
 * delays the output. FormatPortMap and ParsePortMap share the name tables below, so a kind or form
 * is spelled the same way in both directions. The parser reads line by line and uses the first
 * word as the key. Its helpers throw plain messages, and the loop's catch puts the line number in
 * front of them. WindowDelay stands apart and repeats the module's own arithmetic.
 */
#include "PortMap.h"

#include <sstream>
#include <stdexcept>

namespace vxlv2 {

namespace {

// The order follows PluginForm's values, because a position here is also the index into
// PortMap::ports.
constexpr const char* kFormNames[kFormCount] = {"daw", "modular", "gate"};
// ParseKind tries only the kinds listed here, so a new PortKind must be added to this list as well
// as to PortKindName, or its lines can be written but not read back.
constexpr PortKind kKinds[] = {PortKind::kAudio,   PortKind::kControl, PortKind::kList,
                               PortKind::kCv,      PortKind::kHz,      PortKind::kLatency,
                               PortKind::kEnabled, PortKind::kGated};

PortKind ParseKind(const std::string& name) {
    for (PortKind kind : kKinds) {
        if (name == PortKindName(kind)) return kind;
    }
    throw std::runtime_error("unknown port kind '" + name + "'");
}

int ParseForm(const std::string& name) {
    for (int form = 0; form < kFormCount; ++form) {
        if (name == kFormNames[form]) return form;
    }
    throw std::runtime_error("unknown form '" + name + "' (daw, modular or gate)");
}

// The two kinds left out are the ones the bridge serves itself, and their lines must carry pin -1.
bool HasPin(PortKind kind) { return kind != PortKind::kLatency && kind != PortKind::kEnabled; }

}  // namespace

int32_t WindowDelay(double rate, float ms) {
    // As the envelope follower reads its Width pin: the sample in 32 bits, the reading in
    // 32 bits, rate × reading × 0.001 (the 32-bit 0.001) in double, truncated.
    const auto sample = static_cast<float>(static_cast<double>(ms) / 10.0);
    // The roundings to 32 bits matter: worked out straight from ms, the product could fall on the
    // other side of a whole number, and truncation would then shift the delay by one sample.
    const auto reading = static_cast<float>(static_cast<double>(sample) * 10.0);
    const auto rate32 = static_cast<float>(rate);
    // At 48000 Hz and 10 ms the sample is 1.0, the reading 10.0 and the product just above 480,
    // since the 32-bit 0.001 is slightly more than 0.001. That truncates to 480, a delay of 479.
    const double samples = std::trunc(static_cast<double>(rate32) * static_cast<double>(reading) *
                                      static_cast<double>(0.001f));
    // Written as a negated comparison so that NaN also ends here, before the casts to an integer
    // below.
    if (!(samples >= 1.0)) return 0;
    // Longer windows are held to one second: 2000 ms at 48000 Hz gives 96000 samples, which is cut
    // to 48000 and so delays by 47999. A rate below 1 gives 0 rather than a negative delay.
    if (static_cast<float>(samples) > rate32)
        return rate32 >= 1.0f ? static_cast<int32_t>(rate32) - 1 : 0;
    return static_cast<int32_t>(samples) - 1;
}

const char* PortKindName(PortKind kind) {
    switch (kind) {
        case PortKind::kAudio:
            return "audio";
        case PortKind::kControl:
            return "control";
        case PortKind::kList:
            return "list";
        case PortKind::kCv:
            return "cv";
        case PortKind::kHz:
            return "hz";
        case PortKind::kLatency:
            return "latency";
        case PortKind::kEnabled:
            return "enabled";
        case PortKind::kGated:
            return "gated";
    }
    // Reached only by a value outside the enumeration; no listed kind has this name.
    return "?";
}

std::string FormatPortMap(const PortMap& map) {
    std::ostringstream out;
    out << "# Written by vxhost lv2: LV2 port -> module pin, for each plug-in form.\n";
    out << "uri " << map.uri << "\n";
    out << "module " << map.module_file << "\n";
    if (map.seed_state) out << "state seed\n";
    if (map.join_cells) out << "cells joined\n";
    // A negative pin means there is no delay pin, and the parser refuses negative numbers on this
    // line, so the line is left out.
    if (map.delay_pin >= 0) out << "delay " << map.delay_pin << "\n";
    for (int form = 0; form < kFormCount; ++form) {
        for (const PortEntry& port : map.ports[form]) {
            out << "port " << kFormNames[form] << " " << port.index << " " << port.pin << " "
                << PortKindName(port.kind);
            if (port.kind == PortKind::kGated) out << " " << port.factor_pin;
            out << "\n";
        }
    }
    return out.str();
}

PortMap ParsePortMap(const std::string& text) {
    PortMap map;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so that the number in an error
        // matches the line in the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        try {
            if (key == "uri") {
                words >> map.uri;
            } else if (key == "module") {
                words >> map.module_file;
            } else if (key == "state") {
                std::string what;
                words >> what;
                if (what != "seed") throw std::runtime_error("expected: state seed");
                map.seed_state = true;
            } else if (key == "cells") {
                std::string how;
                words >> how;
                if (how != "joined") throw std::runtime_error("expected: cells joined");
                map.join_cells = true;
            } else if (key == "delay") {
                if (!(words >> map.delay_pin) || map.delay_pin < 0)
                    throw std::runtime_error("expected: delay PIN");
            } else if (key == "port") {
                std::string form, kind;
                PortEntry entry;
                words >> form >> entry.index >> entry.pin >> kind;
                // One test after all four reads is enough, since a stream that has failed once
                // stays failed.
                if (!words) throw std::runtime_error("expected: port FORM INDEX PIN KIND");
                const int f = ParseForm(form);
                entry.kind = ParseKind(kind);
                if (entry.kind == PortKind::kGated && !(words >> entry.factor_pin))
                    throw std::runtime_error("a gated port needs its factor pin");
                // Kinds with a pin need 0 or more, the others exactly -1: "port daw 4 -1 latency"
                // is accepted, "port daw 4 2 latency" and "port daw 4 -1 audio" are not.
                if (HasPin(entry.kind) ? entry.pin < 0 : entry.pin != -1)
                    throw std::runtime_error("pin " + std::to_string(entry.pin) +
                                             " does not fit a " + kind + " port");
                // Entries stay in the order of the file; they are not sorted by index.
                map.ports[f].push_back(entry);
            } else {
                throw std::runtime_error("unknown key '" + key + "'");
            }
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("line " + std::to_string(number) + ": " + error.what());
        }
    }
    // These two can only be missed once the whole text has been read, so this error has no line
    // number.
    if (map.uri.empty() || map.module_file.empty()) {
        throw std::runtime_error("no uri or module line");
    }
    return map;
}

}  // namespace vxlv2
