// `vxhost lv2 MODULE -o DIR`: writes an LV2 bundle that makes a module usable in Linux audio
// hosts through the generic bridge binary.
//
// Everything in the bundle comes from the module itself (identity, pin names, defaults, list
// items) except what its pins cannot say: whether a sample input is a signal or a setting in
// a DAW, and a setting's range in volts. That comes from the module's lv2-ports.txt, one line
// per sample input:
//     Signal    | audio
//     Pitch     | control | 0 | 10 | V
// Each bundle holds two plug-ins on one binary: the DAW form (audio ports, settings as control
// ports in volts, lists as enumerated integer ports, no CV) and the modular form (URI + "#cv":
// every sample pin a CV port in sample units, lists as control ports).

#include "Lv2Command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "PortMap.h"
#include "Text.h"
#include "Tool.h"
#include "vxhost/Host.h"

namespace vxtool {

namespace {

using vxhost::Error;
using vxhost::PinDescription;

struct ControlRange {
    bool signal = true;  // an audio port in the DAW form
    double minimum = 0.0;
    double maximum = 0.0;
    std::string unit;
};

// Reads a module's lv2-ports.txt: pin name -> how its DAW port looks.
std::map<std::string, ControlRange> ReadPortTable(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Error("cannot read port table '" + path + "'");
    std::map<std::string, ControlRange> table;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = vxhost::text::Trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');)
            fields.push_back(vxhost::text::Trim(field));
        const std::string where = path + ":" + std::to_string(number) + ": ";
        ControlRange range;
        if (fields.size() == 2 && fields[1] == "audio") {
            range.signal = true;
        } else if (fields.size() == 5 && fields[1] == "control") {
            range.signal = false;
            char* end = nullptr;
            range.minimum = std::strtod(fields[2].c_str(), &end);
            if (*end != '\0') throw Error(where + "minimum '" + fields[2] + "' is not a number");
            range.maximum = std::strtod(fields[3].c_str(), &end);
            if (*end != '\0') throw Error(where + "maximum '" + fields[3] + "' is not a number");
            if (!(range.minimum < range.maximum))
                throw Error(where + "minimum must be below maximum");
            range.unit = fields[4];
        } else {
            throw Error(where + "expected 'PIN | audio' or 'PIN | control | MIN | MAX | UNIT'");
        }
        table[fields[0]] = range;
    }
    return table;
}

// An LV2 symbol from a pin name: "Width ms" -> "width_ms", "(Zing)" -> "zing".
std::string SymbolOf(const std::string& name, std::set<std::string>& taken) {
    std::string symbol;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!symbol.empty() && symbol.back() != '_') {
            symbol += '_';
        }
    }
    while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol = "pin_" + symbol;
    std::string unique = symbol;
    for (int n = 2; taken.count(unique) != 0; ++n) unique = symbol + "_" + std::to_string(n);
    taken.insert(unique);
    return unique;
}

std::string TurtleString(const std::string& text) {
    std::string out = "\"\"\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"\"\"";
}

// A number as Turtle reads a decimal (never an integer or exponent form).
std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string out = text;
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    if (out.find_first_of("eE") != std::string::npos) {
        std::snprintf(text, sizeof text, "%.12f", value);
        out = text;
    }
    return out;
}

struct Bundle {
    vxlv2::PortMap map;
    std::string plugin_ttl;
};

// What an author says of the plug-ins beyond the module itself; empty parts are left out.
struct Authorship {
    std::string maintainer;  // a name
    std::string license;     // a URI
    std::string project;     // a URI
    int minor_version = 0;
    int micro_version = 1;
};

// Parses "MINOR.MICRO" (LV2's version: an even minor for releases, micro for fixes).
void ParseVersion(const std::string& text, Authorship& authorship) {
    const size_t dot = text.find('.');
    char* end = nullptr;
    const long minor = std::strtol(text.c_str(), &end, 10);
    const bool minor_ok = dot != std::string::npos && dot > 0 && end == text.c_str() + dot;
    const long micro = minor_ok ? std::strtol(text.c_str() + dot + 1, &end, 10) : -1;
    if (!minor_ok || *end != '\0' || minor < 0 || micro < 0 || text[dot + 1] == '\0')
        throw Error("--version expects MINOR.MICRO, e.g. 0.1, not '" + text + "'");
    authorship.minor_version = static_cast<int>(minor);
    authorship.micro_version = static_cast<int>(micro);
}

Bundle Describe(const std::string& uri, const std::string& module_file,
                const vxhost::ModuleIdentity& identity, const std::vector<PinDescription>& pins,
                const std::map<std::string, ControlRange>& table, const Authorship& authorship) {
    for (const auto& [name, range] : table) {
        bool found = false;
        for (const PinDescription& pin : pins)
            found = found || (pin.name == name && pin.IsSample() && !pin.IsOutput());
        if (!found)
            throw Error("port table names '" + name + "', which is no sample input of " +
                        identity.name);
    }
    Bundle bundle;
    bundle.map.uri = uri;
    bundle.map.module_file = module_file;
    std::ostringstream ttl;
    ttl << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
    for (int form = 0; form < 2; ++form) {
        const bool daw = form == 0;
        ttl << "<" << uri << (daw ? "" : vxlv2::kModularSuffix) << ">\n"
            << "    a lv2:Plugin" << (daw ? "" : " , lv2:UtilityPlugin") << " ;\n"
            << "    doap:name " << TurtleString(identity.name + (daw ? "" : " (CV)")) << " ;\n"
            << "    rdfs:comment " << TurtleString(identity.about) << " ;\n"
            << "    lv2:minorVersion " << authorship.minor_version << " ;\n"
            << "    lv2:microVersion " << authorship.micro_version << " ;\n";
        if (!authorship.maintainer.empty()) {
            ttl << "    doap:maintainer [ foaf:name " << TurtleString(authorship.maintainer)
                << " ] ;\n";
        }
        if (!authorship.license.empty())
            ttl << "    doap:license <" << authorship.license << "> ;\n";
        if (!authorship.project.empty())
            ttl << "    lv2:project <" << authorship.project << "> ;\n";
        ttl << "    lv2:optionalFeature lv2:hardRTCapable , log:log , urid:map , opts:options ;\n"
            << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
            << "    lv2:port ";
        std::set<std::string> symbols;
        uint32_t index = 0;
        bool first = true;
        for (const PinDescription& pin : pins) {
            if (!pin.IsSample() && !pin.IsList()) continue;
            vxlv2::PortEntry entry;
            entry.index = index;
            entry.pin = pin.index;
            const auto row = table.find(pin.name);
            const bool signal = pin.IsOutput() || row == table.end() || row->second.signal;
            if (pin.IsList()) {
                entry.kind = vxlv2::PortKind::kList;
            } else if (!daw) {
                entry.kind = vxlv2::PortKind::kCv;
            } else {
                entry.kind = signal ? vxlv2::PortKind::kAudio : vxlv2::PortKind::kControl;
            }
            ttl << (first ? "[\n" : " , [\n");
            first = false;
            const char* type = entry.kind == vxlv2::PortKind::kAudio ? "lv2:AudioPort"
                               : entry.kind == vxlv2::PortKind::kCv  ? "lv2:CVPort"
                                                                     : "lv2:ControlPort";
            ttl << "        a " << (pin.IsOutput() ? "lv2:OutputPort" : "lv2:InputPort") << " , "
                << type << " ;\n"
                << "        lv2:index " << index << " ;\n"
                << "        lv2:symbol \"" << SymbolOf(pin.name, symbols) << "\" ;\n"
                << "        lv2:name " << TurtleString(pin.name) << " ;\n";
            if (pin.IsList()) {
                int32_t low = 0, high = 0;
                for (size_t i = 0; i < pin.items.size(); ++i) {
                    low = i == 0 ? pin.items[i].value : std::min(low, pin.items[i].value);
                    high = i == 0 ? pin.items[i].value : std::max(high, pin.items[i].value);
                }
                const int32_t fallback = std::clamp(pin.DefaultItem(), low, high);
                ttl << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
                    << "        lv2:default " << fallback << " ;\n"
                    << "        lv2:minimum " << low << " ;\n"
                    << "        lv2:maximum " << high;
                for (const vxhost::ListItem& item : pin.items) {
                    ttl << " ;\n        lv2:scalePoint [ rdfs:label " << TurtleString(item.label)
                        << " ; rdf:value " << item.value << " ]";
                }
                ttl << "\n    ]";
            } else if (!pin.IsOutput() && (entry.kind == vxlv2::PortKind::kControl || !signal)) {
                // Settings: in volts in the DAW form, in sample units as CV.
                const ControlRange& range = row->second;
                const double scale = daw ? 1.0 : 0.1;
                const double volts = std::strtod(pin.default_text.c_str(), nullptr);
                const double fallback = std::clamp(volts, range.minimum, range.maximum);
                ttl << "        lv2:default " << Decimal(fallback * scale) << " ;\n"
                    << "        lv2:minimum " << Decimal(range.minimum * scale) << " ;\n"
                    << "        lv2:maximum " << Decimal(range.maximum * scale);
                if (daw) {
                    ttl << " ;\n        units:unit [ a units:Unit ; rdfs:label "
                        << TurtleString(range.unit) << " ; units:symbol "
                        << TurtleString(range.unit) << " ; units:render "
                        << TurtleString("%f " + range.unit) << " ]";
                }
                ttl << "\n    ]";
            } else {
                ttl << "    ]";
            }
            bundle.map.ports[form].push_back(entry);
            ++index;
        }
        ttl << " .\n\n";
    }
    bundle.plugin_ttl = ttl.str();
    return bundle;
}

std::string ManifestTtl(const std::string& uri, const std::string& binary,
                        const std::string& ttl_file) {
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const char* suffix : {"", vxlv2::kModularSuffix}) {
        out << "<" << uri << suffix << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
            << "> ;\n    rdfs:seeAlso <" << ttl_file << "> .\n\n";
    }
    return out.str();
}

struct Lv2Arguments {
    std::string module;
    std::string dir;
    std::string ports;
    std::string bridge;  // default: this build's bridge, or an installed vxhost's
    std::string uri;
    Authorship authorship;
    std::string version;
};

int WriteBundle(const Lv2Arguments& args, const std::vector<std::string>& module_dirs) {
    namespace fs = std::filesystem;
    const std::string path = vxhost::ResolveModulePath(args.module, ".", ModuleDirs(module_dirs));
    auto library = vxhost::ModuleLibrary::Load(path);
    const std::string file = fs::path(path).filename().string();
    const std::string stem = fs::path(path).stem().string();
    const std::string uri = args.uri.empty() ? "urn:voxhall:module:" + stem : args.uri;
    const std::map<std::string, ControlRange> table =
        args.ports.empty() ? std::map<std::string, ControlRange>{} : ReadPortTable(args.ports);
    Authorship authorship = args.authorship;
    if (!args.version.empty()) ParseVersion(args.version, authorship);
    const Bundle bundle =
        Describe(uri, file, library->Identity(), library->Pins(), table, authorship);
    std::string bridge = args.bridge;
    if (bridge.empty()) {
        // The build's bridge for build/bin/vxhost; P/lib/vx/vxlv2.so for an installed P/bin/vxhost.
        const std::string installed = ExecutableDir() + "/../lib/vx/vxlv2.so";
        bridge = fs::is_regular_file(VXHOST_LV2_BRIDGE) ? VXHOST_LV2_BRIDGE : installed;
    }
    if (!fs::is_regular_file(bridge)) {
        throw Error("bridge binary '" + bridge +
                    "' not found (build the vxlv2 target, or give --bridge)");
    }
    fs::create_directories(args.dir);
    const std::string binary = fs::path(bridge).filename().string();
    fs::copy_file(path, fs::path(args.dir) / file, fs::copy_options::overwrite_existing);
    fs::copy_file(bridge, fs::path(args.dir) / binary, fs::copy_options::overwrite_existing);
    WriteTextFile((fs::path(args.dir) / vxlv2::kPortMapFile).string(),
                  vxlv2::FormatPortMap(bundle.map));
    WriteTextFile((fs::path(args.dir) / (stem + ".ttl")).string(), bundle.plugin_ttl);
    WriteTextFile((fs::path(args.dir) / "manifest.ttl").string(),
                  ManifestTtl(uri, binary, stem + ".ttl"));
    std::printf("wrote %s (%s and %s%s)\n", args.dir.c_str(), uri.c_str(), uri.c_str(),
                vxlv2::kModularSuffix);
    return 0;
}

}  // namespace

Subcommand AddLv2Command(CLI::App& app, const std::vector<std::string>& module_dirs) {
    auto args = std::make_shared<Lv2Arguments>();
    CLI::App* command =
        app.add_subcommand("lv2", "Write an LV2 bundle for a module (DAW and #cv forms)");
    command->add_option("MODULE", args->module, "Module file or name")->required();
    command->add_option("-o,--output", args->dir, "Bundle folder to write, e.g. ladder.lv2")
        ->required();
    command->add_option("--ports", args->ports,
                        "The module's lv2-ports.txt: which sample inputs are settings, with their "
                        "range in volts (without it every sample input is a signal)");
    command->add_option("--bridge", args->bridge,
                        "The bridge binary to put in the bundle (default: this build's, or "
                        "lib/vx/vxlv2.so beside an installed vxhost)");
    command->add_option("--uri", args->uri, "Plug-in URI (default urn:voxhall:module:FILE_STEM)");
    command->add_option("--maintainer", args->authorship.maintainer,
                        "Name of the plug-ins' maintainer (doap:maintainer)");
    command->add_option("--license", args->authorship.license,
                        "URI of the plug-ins' license (doap:license), e.g. "
                        "http://opensource.org/licenses/isc");
    command->add_option("--project", args->authorship.project,
                        "URI of the project the plug-ins belong to (lv2:project)");
    command->add_option("--version", args->version,
                        "Plug-in version MINOR.MICRO (lv2:minorVersion, lv2:microVersion; "
                        "default 0.1)");
    return Subcommand{command, [args, &module_dirs] { return WriteBundle(*args, module_dirs); }};
}

}  // namespace vxtool
