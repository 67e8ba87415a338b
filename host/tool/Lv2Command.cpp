// `vxhost lv2 MODULE -o DIR`: writes an LV2 bundle that makes a module usable in Linux audio
// hosts through the generic bridge binary. The bundle writer (bridges/lv2/bundle/) does the
// work; this file is its command line.

#include "Lv2Command.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "BundleDescription.h"
#include "BundleFolder.h"
#include "PluginClasses.h"
#include "PluginUri.h"
#include "PortTable.h"
#include "PresetFile.h"
#include "Tool.h"
#include "validate/Profile.h"
#include "vxhost/Files.h"
#include "vxhost/Host.h"

namespace vxtool {

namespace {

using vxhost::Error;

// Turns one module file into an LV2 bundle folder from the command line. AddLv2Command binds each
// option to a field of a shared Lv2Arguments, and the callback it returns later hands that to
// WriteBundle. An empty field means the option was not given, so a default applies or an optional
// file is not read. WriteBundle loads the module, combines its pins with the ports table and the
// command line's overrides, and reads the presets. The checks made here throw before
// WriteBundleFolder is called.
struct Lv2Arguments {
    std::string module;
    std::string dir;
    std::string ports;
    std::string presets;
    std::string bridge;  // default: this build's bridge, or an installed vxhost's
    std::string uri;
    std::vector<std::string> classes;
    vxbundle::Authorship authorship;
    std::string version;
};

// Returns the given path, or picks a default when it is empty. Both must name a regular file, so a
// mistyped --bridge and a missing default end in the same message.
std::string BridgePath(const std::string& given) {
    namespace fs = std::filesystem;
    std::string bridge = given;
    if (bridge.empty()) {
        // The build's bridge for build/bin/vxhost; P/lib/vx/vxlv2.so for an installed P/bin/vxhost.
        const std::string installed = ExecutableDir() + "/../lib/vx/vxlv2.so";
        // The build's own bridge wins when it exists. Otherwise the path is taken from where the
        // program lies: a vxhost in P/bin gives P/bin/../lib/vx/vxlv2.so.
        bridge = fs::is_regular_file(VXHOST_LV2_BRIDGE) ? VXHOST_LV2_BRIDGE : installed;
    }
    if (!fs::is_regular_file(bridge)) {
        throw Error("bridge binary '" + bridge +
                    "' not found (build the vxlv2 target, or give --bridge)");
    }
    return bridge;
}

// The command line's classes replace the ports table's.
std::vector<std::string> ClassTerms(const std::vector<std::string>& words) {
    // Keeps the order of the command line, and a class given twice appears twice.
    std::vector<std::string> terms;
    for (const std::string& word : words) {
        // An unknown word throws instead of being dropped, so the bundle cannot silently end up
        // with fewer classes than were asked for.
        const std::optional<std::string> term = vxbundle::PluginClassTerm(word);
        if (!term) {
            throw Error("--class: '" + word + "' is no LV2 plug-in class (e.g. FilterPlugin, " +
                        "GeneratorPlugin, or a full <URI>)");
        }
        terms.push_back(*term);
    }
    return terms;
}

// Joined cells would make the plug-in's output follow the host's buffer size for a module
// whose output depends on how runs are cut: its validate profile says so by holding a pin
// steady (the ladder reads its coefficients at points counted from each run's end).
void CheckJoinedCells(const std::string& module_path, vxhost::ModuleLibrary& library,
                      const std::string& ports) {
    // Derived from the module's resolved path, so the caller must pass that and not the name the
    // user typed.
    const std::string profile_path = vxvalidate::ProfilePathFor(module_path);
    // Without a profile there is nothing to say that the output depends on the cuts, so joined
    // cells are allowed. A profile that lists no steady pin is treated the same way below.
    if (!vxhost::IsRegularFile(profile_path)) return;
    vxvalidate::ModuleProfile profile;
    vxvalidate::ReadProfile(profile_path, library.Pins(), profile);
    if (profile.steady_pins.empty()) return;
    std::string pins;
    for (const std::string& pin : profile.steady_pins) pins += (pins.empty() ? "" : ", ") + pin;
    throw Error("'" + ports + "': 'cells | joined' is for a module whose output does not " +
                "depend on how runs are cut, and '" + profile_path + "' says this one's does " +
                "(steady-pin " + pins + ")");
}

// The steps follow the data: the library supplies the pins, pins and ports table give the
// description, and the presets are read against that description. Writing comes last.
int WriteBundle(const Lv2Arguments& args, const std::vector<std::string>& module_dirs) {
    namespace fs = std::filesystem;
    const std::string path = vxhost::ResolveModulePath(args.module, ".", ModuleDirs(module_dirs));
    auto library = vxhost::ModuleLibrary::Load(path);
    const std::string stem = fs::path(path).stem().string();
    // Hosts know a plug-in by its URI. The default ends in the file's stem, `ladder` for
    // ladder.so, so renaming the module file changes the plug-in's identity unless --uri fixes it.
    const std::string uri =
        args.uri.empty() ? vxbundle::DefaultPluginUri(args.authorship.maintainer, stem) : args.uri;
    // Without --ports the table keeps its default values, which leaves every sample input a
    // signal.
    vxbundle::PortTable table;
    if (!args.ports.empty()) table = vxbundle::ReadPortTable(args.ports);
    if (table.join_cells) CheckJoinedCells(path, *library, args.ports);
    // Replaces the table's whole list and does not add to it. This has to happen before
    // DescribeBundle reads the table.
    if (!args.classes.empty()) table.classes = ClassTerms(args.classes);
    // A copy, because `args` is const and ParseVersion stores the parsed version in it. Without
    // --version the copy keeps the default version.
    vxbundle::Authorship authorship = args.authorship;
    if (!args.version.empty()) vxbundle::ParseVersion(args.version, authorship);
    const vxbundle::BundleDescription bundle = vxbundle::DescribeBundle(
        uri, fs::path(path).filename().string(), library->Identity(), library->Pins(), table);
    std::vector<vxbundle::Preset> presets;
    // Preset lines name ports by symbol, so the reader is given the finished description.
    if (!args.presets.empty()) presets = vxbundle::ReadPresets(args.presets, bundle);
    // BridgePath runs while the arguments are being built, so a missing bridge still throws before
    // the writer starts.
    vxbundle::WriteBundleFolder(args.dir, {path, BridgePath(args.bridge)}, bundle, authorship,
                                presets);
    std::printf("wrote %s:", args.dir.c_str());
    // One bundle can hold several forms of the module, each with a URI of its own, so all of them
    // are printed.
    for (const vxbundle::FormDescription& form : bundle.forms) std::printf(" %s", form.uri.c_str());
    std::printf(" (%zu presets)\n", presets.size());
    return 0;
}

}  // namespace

// The options are filled in when main parses, after this function has returned. The callback's
// copy of the shared_ptr keeps `args` alive until then, so the returned Subcommand must be kept
// through parsing. `module_dirs` is captured by reference because parsing fills it later too.
Subcommand AddLv2Command(CLI::App& app, const std::vector<std::string>& module_dirs) {
    auto args = std::make_shared<Lv2Arguments>();
    CLI::App* command = app.add_subcommand(
        "lv2", "Write an LV2 bundle for a module (DAW, #cv and, with a gate line, #gate forms)");
    command->add_option("MODULE", args->module, "Module file or name")->required();
    command->add_option("-o,--output", args->dir, "Bundle folder to write, e.g. ladder.lv2")
        ->required();
    command->add_option("--ports", args->ports,
                        "The module's lv2-ports.txt: which sample inputs are settings, with their "
                        "range in volts and unit, its plug-in classes, gate form and state "
                        "(without it every sample input is a signal)");
    command->add_option("--presets", args->presets,
                        "The module's lv2-presets.txt: factory presets, '[NAME]' then "
                        "'SYMBOL = VALUE' lines");
    command->add_option("--bridge", args->bridge,
                        "The bridge binary to put in the bundle (default: this build's, or "
                        "lib/vx/vxlv2.so beside an installed vxhost)");
    command->add_option("--uri", args->uri,
                        "Plug-in URI (default urn:voxhall:module:MAINTAINER:FILE_STEM; one of "
                        "--uri and --maintainer is needed)");
    // A vector option, so several classes may follow one --class. Their spelling is checked by
    // ClassTerms when the command runs, not during parsing.
    command->add_option("--class", args->classes,
                        "LV2 plug-in classes of the DAW form, e.g. FilterPlugin LowpassPlugin "
                        "(replace the ports table's class line)");
    command->add_option("--maintainer", args->authorship.maintainer,
                        "Name of the plug-ins' maintainer (doap:maintainer)");
    command->add_option("--license", args->authorship.license,
                        "URI of the plug-ins' license (doap:license), e.g. "
                        "http://opensource.org/licenses/isc");
    command->add_option("--project", args->authorship.project,
                        "URI of the project the plug-ins belong to (lv2:project; default "
                        "URI#project)");
    command->add_option("--project-name", args->authorship.project_name,
                        "Name of that project (doap:name; default the module's name)");
    command->add_option("--version", args->version,
                        "Plug-in version MINOR.MICRO (lv2:minorVersion, lv2:microVersion; "
                        "default 0.1)");
    // Nothing runs here: main calls this only if `lv2` was the chosen subcommand.
    return Subcommand{command, [args, &module_dirs] { return WriteBundle(*args, module_dirs); }};
}

}  // namespace vxtool
