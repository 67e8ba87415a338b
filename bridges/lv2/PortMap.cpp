#include "PortMap.h"

#include <sstream>
#include <stdexcept>

namespace vxlv2 {

namespace {

constexpr const char* kFormNames[2] = {"daw", "modular"};

PortKind ParseKind(const std::string& name) {
    for (PortKind kind : {PortKind::kAudio, PortKind::kControl, PortKind::kList, PortKind::kCv}) {
        if (name == PortKindName(kind)) return kind;
    }
    throw std::runtime_error("unknown port kind '" + name + "'");
}

}  // namespace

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
    }
    return "?";
}

std::string FormatPortMap(const PortMap& map) {
    std::ostringstream out;
    out << "# Written by vxhost lv2: LV2 port -> module pin, for each plug-in form.\n";
    out << "uri " << map.uri << "\n";
    out << "module " << map.module_file << "\n";
    for (int form = 0; form < 2; ++form) {
        for (const PortEntry& port : map.ports[form]) {
            out << "port " << kFormNames[form] << " " << port.index << " " << port.pin << " "
                << PortKindName(port.kind) << "\n";
        }
    }
    return out.str();
}

PortMap ParsePortMap(const std::string& text) {
    PortMap map;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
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
            } else if (key == "port") {
                std::string form, kind;
                PortEntry entry;
                words >> form >> entry.index >> entry.pin >> kind;
                if (!words || (form != kFormNames[0] && form != kFormNames[1])) {
                    throw std::runtime_error("expected: port daw|modular INDEX PIN KIND");
                }
                entry.kind = ParseKind(kind);
                map.ports[form == kFormNames[0] ? 0 : 1].push_back(entry);
            } else {
                throw std::runtime_error("unknown key '" + key + "'");
            }
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("line " + std::to_string(number) + ": " + error.what());
        }
    }
    if (map.uri.empty() || map.module_file.empty()) {
        throw std::runtime_error("no uri or module line");
    }
    return map;
}

}  // namespace vxlv2
