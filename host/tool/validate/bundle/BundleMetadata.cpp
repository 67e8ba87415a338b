// The checks that read a bundle's Turtle: syntax, manifest against plug-in data, the port
// table and the plug-ins' metadata. Statements are read from lilv's world rather than through
// its port accessors, so that a port table lilv refuses (a gap in the indices) is still
// described port by port.
#include <serd/serd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "BundleChecks.h"
#include "BundleFindings.h"
#include "BundleWorld.h"

namespace vxvalidate {

namespace {

// Reads a bundle's Turtle and turns what it finds into failures, warnings and notes, without
// instantiating a plug-in. The small helpers below convert nodes and collect serd's and lilv's
// complaints; three checks build on them, each handing InBundleChild a body that fills a Findings
// and returns it. The Turtle check works in stages and stops early, because loading through lilv
// only makes sense once the files parse and exist. The port and metadata checks start from a fresh
// BundleWorld, load each plug-in's data with lilv_plugin_verify and then query statements
// directly, discarding the captured complaints.
std::string UriOf(const LilvPlugin* plugin) {
    return lilv_node_as_uri(lilv_plugin_get_uri(plugin));
}

// A missing node becomes an empty string, so optional statements can go straight into messages and
// comparisons.
std::string Text(const LilvNode* node) { return node ? lilv_node_as_string(node) : ""; }

// Accepts null, so the result of a query that found nothing can be tested directly; the port
// checks rely on this for absent minimum, maximum and default values.
bool IsNumber(const LilvNode* node) {
    return node != nullptr && (lilv_node_is_int(node) || lilv_node_is_float(node));
}

// Turtle numbers, whether written as integers or decimals.
double Number(const LilvNode* node) {
    // The node must already have passed IsNumber, since null is not handled here. Returning double
    // for both kinds lets an integer 1 and a decimal 1.0 compare equal.
    return lilv_node_is_int(node) ? lilv_node_as_int(node) : lilv_node_as_float(node);
}

// The %g format keeps messages short: 0.5 prints as "0.5", where std::to_string would give
// "0.500000".
std::string Show(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Accepts ASCII-style names such as "cutoff" or "_2nd" and rejects an empty text or "2nd". The
// casts to unsigned char matter because the cctype functions are undefined for negative char
// values, which bytes outside ASCII can produce.
bool IsCIdentifier(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
}

// serd's complaints about one file, "file:line:column: what".
SerdStatus CollectSerdError(void* handle, const SerdError* error) {
    // The message is formatted into a fixed buffer, so a longer one is cut at 511 characters. The
    // argument list is copied first because vsnprintf consumes the list it is given, and this one
    // belongs to serd.
    char what[512];
    va_list args;
    va_copy(args, *error->args);
    std::vsnprintf(what, sizeof what, error->fmt, args);
    va_end(args);
    std::string line = std::string(reinterpret_cast<const char*>(error->filename)) + ":" +
                       std::to_string(error->line) + ":" + std::to_string(error->col) + ": " + what;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // The handle is the vector that TurtleErrors registered with the error sink; it has to outlive
    // the reader's use of it.
    static_cast<std::vector<std::string>*>(handle)->push_back(line);
    return SERD_SUCCESS;
}

// Parses one file for its syntax only: every statement callback is null, so nothing is stored and
// the sole result is what CollectSerdError gathers. An empty vector means the file was read
// without complaint.
std::vector<std::string> TurtleErrors(const std::string& path) {
    std::vector<std::string> errors;
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Strict mode makes serd reject input that its lax mode would let through.
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, CollectSerdError, &errors);
    const SerdStatus status =
        serd_reader_read_file(reader, reinterpret_cast<const uint8_t*>(path.c_str()));
    serd_reader_free(reader);
    // A read can fail without the sink being called; the status text then stands in, so that a
    // failed read never comes back as an empty list.
    if (status != SERD_SUCCESS && errors.empty())
        errors.push_back(path + ": " + reinterpret_cast<const char*>(serd_strerror(status)));
    return errors;
}

// Loads every plug-in's data (lilv reads it on first use), keeping what lilv complains of.
void LoadPlugins(BundleWorld& world, StderrCapture& capture, Findings& found) {
    // Taking the capture inside the loop ties lilv's output to the plug-in that was rejected.
    for (const LilvPlugin* plugin : world.Plugins()) {
        if (!lilv_plugin_verify(plugin)) {
            const std::string said = capture.Take();
            found.failures.push_back(UriOf(plugin) + ": lilv rejects its data" +
                                     (said.empty() ? "" : " (" + said + ")"));
        }
    }
    // Anything still captured after the loop is a failure too, so lilv has to stay silent even
    // about plug-ins that it accepts.
    const std::string said = capture.Take();
    if (!said.empty()) found.failures.push_back("lilv: " + said);
}

}  // namespace

// Goes from the files to the world in three stages: serd parses each Turtle file, lilv loads the
// manifest and the files it names are looked up, then the plug-ins' data is loaded and compared
// with the manifest. The first two stages return early on failure, so later messages are not mere
// consequences of earlier ones. The closing note is added only when the third stage is reached.
CheckResult CheckBundleTurtle(const BundleContext& context) {
    return InBundleChild(context, [&] {
        namespace fs = std::filesystem;
        Findings found;
        // Must exist before the BundleWorld is built, since the complaints lilv makes while
        // loading are taken from it.
        StderrCapture capture;
        if (!fs::is_regular_file(fs::path(context.bundle) / "manifest.ttl"))
            found.failures.push_back(context.bundle + " has no manifest.ttl");
        std::vector<std::string> files;
        // Looks at the top level of the bundle only; the iterator does not descend into
        // subdirectories.
        for (const auto& entry : fs::directory_iterator(context.bundle)) {
            if (entry.path().extension() == ".ttl") files.push_back(entry.path().string());
        }
        // Directory order is unspecified, so sorting keeps the order of the messages stable
        // between runs.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            for (const std::string& error : TurtleErrors(file)) found.failures.push_back(error);
        }
        // Syntax errors are reported with serd's file, line and column, and lilv is not asked to
        // load files already known to be broken.
        if (!found.failures.empty()) return found;

        BundleWorld world(context.bundle);
        const std::string loaded = capture.Take();
        if (!loaded.empty()) found.failures.push_back("lilv: " + loaded);
        const std::vector<const LilvPlugin*> plugins = world.Plugins();
        if (plugins.empty()) found.failures.push_back("the manifest announces no plug-in");
        std::set<std::string> announced;
        for (const LilvPlugin* plugin : plugins) {
            const std::string uri = UriOf(plugin);
            // Collected here for the comparison with the described plug-ins at the end, which
            // needs the complete set.
            announced.insert(uri);
            const std::string binary = FilePathOf(lilv_plugin_get_library_uri(plugin));
            if (binary.empty()) {
                found.failures.push_back(uri + ": the manifest names no lv2:binary file");
            } else if (!fs::is_regular_file(binary)) {
                found.failures.push_back(uri + ": its binary " + binary + " does not exist");
            }
            // This collection belongs to the plug-in and is not freed here, unlike the result of
            // lilv_world_find_nodes further down.
            const LilvNodes* data = lilv_plugin_get_data_uris(plugin);
            LILV_FOREACH(nodes, i, data) {
                const std::string file = FilePathOf(lilv_nodes_get(data, i));
                if (!file.empty() && !fs::is_regular_file(file))
                    found.failures.push_back(uri + ": its data file " + file + " does not exist");
            }
        }
        // Loading the data would make lilv open the files just found missing and complain a second
        // time.
        if (!found.failures.empty()) return found;
        // Has to come before the search below: until the data files are loaded, the world lacks
        // the statements that only they contain.
        LoadPlugins(world, capture, found);
        // A plug-in described in the data but missing from the manifest is invisible to hosts.
        LilvNodes* described = lilv_world_find_nodes(
            world.World(), nullptr, world.Uri(VX_RDF "type"), world.Uri(VX_LV2 "Plugin"));
        LILV_FOREACH(nodes, i, described) {
            const LilvNode* subject = lilv_nodes_get(described, i);
            // Blank nodes are passed over, as they have no URI to look up among the announced
            // ones.
            if (lilv_node_is_uri(subject) && announced.count(lilv_node_as_uri(subject)) == 0) {
                found.failures.push_back(std::string(lilv_node_as_uri(subject)) +
                                         ": described as a plug-in but not in the manifest");
            }
        }
        lilv_nodes_free(described);
        found.notes.push_back(std::to_string(files.size()) + " Turtle files, " +
                              std::to_string(plugins.size()) + " plug-ins");
        return found;
    });
}

// Checks each port by itself, then the indices of the plug-in's ports as a set. A fault does not
// end the examination of a port, so one run lists everything wrong with it; only a missing value
// skips the tests that need it.
CheckResult CheckBundlePorts(const BundleContext& context) {
    return InBundleChild(context, [&] {
        Findings found;
        StderrCapture capture;
        BundleWorld world(context.bundle);
        capture.Take();
        size_t port_count = 0;
        for (const LilvPlugin* plugin : world.Plugins()) {
            lilv_plugin_verify(plugin);  // loads the plug-in's data
            capture.Take();              // lilv's own port complaints are reported below
            const std::string uri = UriOf(plugin);
            std::vector<int> indices;
            std::set<std::string> symbols;
            const std::vector<Node> ports = world.All(lilv_plugin_get_uri(plugin), VX_LV2 "port");
            port_count += ports.size();
            for (const Node& port : ports) {
                const Node index = world.First(port.get(), VX_LV2 "index");
                const Node symbol = world.First(port.get(), VX_LV2 "symbol");
                // Built before anything is validated, so even a port without index or symbol can
                // be named, as in "urn:x port ? (no symbol)".
                const std::string label = uri + " port " + (index ? Text(index.get()) : "?") +
                                          " (" + (symbol ? Text(symbol.get()) : "no symbol") + ")";
                auto fail = [&](const std::string& what) {
                    found.failures.push_back(label + ": " + what);
                };
                if (!index || !lilv_node_is_int(index.get())) {
                    fail("no integer lv2:index");
                } else {
                    // Only integer indices enter the list; a port without one is reported above
                    // and may also show up as a gap below.
                    indices.push_back(lilv_node_as_int(index.get()));
                }
                if (!symbol) {
                    fail("no lv2:symbol");
                } else if (!IsCIdentifier(Text(symbol.get()))) {
                    // Such a symbol is not added to the set, so a second port with the same
                    // malformed symbol gets this message rather than the duplicate one.
                    fail("symbol '" + Text(symbol.get()) + "' is not a C identifier");
                } else if (!symbols.insert(Text(symbol.get())).second) {
                    // The insertion in the condition is itself the test: it reports false when an
                    // earlier port of this plug-in already took the symbol. The set is created
                    // anew for each plug-in, so different plug-ins may share symbols.
                    fail("symbol '" + Text(symbol.get()) + "' is used by another port");
                }
                if (!world.First(port.get(), VX_LV2 "name")) fail("no lv2:name");
                auto is = [&](const char* type) {
                    return world.Has(port.get(), VX_RDF "type", std::string(VX_LV2) + type);
                };
                const bool input = is("InputPort");
                const bool output = is("OutputPort");
                // Equal flags cover both wrong cases, a port with neither class and a port with
                // both.
                if (input == output) fail("not exactly one of lv2:InputPort and lv2:OutputPort");
                const bool control = is("ControlPort");
                const bool typed =
                    control || is("AudioPort") || is("CVPort") ||
                    world.Has(port.get(), VX_RDF "type", "http://lv2plug.in/ns/ext/atom#AtomPort");
                if (!typed) fail("no data type class (lv2:AudioPort, ControlPort, CVPort...)");

                const Node low = world.First(port.get(), VX_LV2 "minimum");
                const Node high = world.First(port.get(), VX_LV2 "maximum");
                const Node fallback = world.First(port.get(), VX_LV2 "default");
                auto has_property = [&](const char* property) {
                    return world.Has(port.get(), VX_LV2 "portProperty",
                                     std::string(VX_LV2) + property);
                };
                const bool enumeration = has_property("enumeration");
                const bool integer = has_property("integer");
                const bool toggled = has_property("toggled");
                // Only control inputs must carry all three numbers. For other ports they are
                // optional, but the range tests below still apply to whatever is present.
                if (control && input) {
                    if (!IsNumber(fallback.get())) fail("no numeric lv2:default");
                    if (!IsNumber(low.get())) fail("no numeric lv2:minimum");
                    if (!IsNumber(high.get())) fail("no numeric lv2:maximum");
                }
                const bool ranged = IsNumber(low.get()) && IsNumber(high.get());
                // The negated comparison also refuses equal bounds and NaN, which a plain "low >=
                // high" would let through in the NaN case.
                if (ranged && !(Number(low.get()) < Number(high.get()))) {
                    fail("minimum " + Show(Number(low.get())) + " is not below maximum " +
                         Show(Number(high.get())));
                }
                if (ranged && IsNumber(fallback.get())) {
                    const double value = Number(fallback.get());
                    // Both ends are allowed: with a range of 0 to 1, defaults 0 and 1 pass and 1.5
                    // fails.
                    if (!(value >= Number(low.get()) && value <= Number(high.get()))) {
                        fail("default " + Show(value) + " is outside [" + Show(Number(low.get())) +
                             ", " + Show(Number(high.get())) + "]");
                    }
                }
                if (integer) {
                    // Each bound is tested on its own, so a minimum of 0.5 (floor 0) is reported
                    // even when the maximum is missing.
                    for (const Node* bound : {&low, &high, &fallback}) {
                        if (IsNumber(bound->get()) &&
                            Number(bound->get()) != std::floor(Number(bound->get())))
                            fail("integer port with the non-integral value " +
                                 Show(Number(bound->get())));
                    }
                }
                const std::vector<Node> points = world.All(port.get(), VX_LV2 "scalePoint");
                if (enumeration && points.empty()) fail("lv2:enumeration without scale points");
                // The points are examined only when there is a numeric default to look for among
                // them.
                if (enumeration && IsNumber(fallback.get()) && !points.empty()) {
                    bool listed = false;
                    for (const Node& point : points) {
                        const Node value = world.First(point.get(), VX_RDF "value");
                        if (!value || !IsNumber(value.get())) {
                            fail("a scale point without a numeric rdf:value");
                        } else {
                            // Exact equality is intended, as both numbers are read from Turtle
                            // through the same conversion. A default of 1 matches a point of 1.0,
                            // but a default of 0.99 does not.
                            listed = listed || Number(value.get()) == Number(fallback.get());
                        }
                        if (!world.First(point.get(), VX_RDFS "label"))
                            fail("a scale point without rdfs:label");
                    }
                    if (!listed)
                        fail("default " + Show(Number(fallback.get())) + " is no scale point");
                }
                const Node unit = world.First(port.get(), VX_UNITS "unit");
                // A URI under the units prefix is a standard unit and needs nothing more. Anything
                // else, such as a blank node written inline in the port, counts as the bundle's
                // own.
                if (unit &&
                    !(lilv_node_is_uri(unit.get()) && Text(unit.get()).starts_with(VX_UNITS))) {
                    // A unit of the bundle's own: hosts need its symbol and its rendering.
                    if (!world.First(unit.get(), VX_UNITS "symbol"))
                        fail("its own unit has no units:symbol");
                    const Node render = world.First(unit.get(), VX_UNITS "render");
                    // The render text is a printf-style format, so without a '%' it has no place
                    // for the value.
                    if (!render || Text(render.get()).find('%') == std::string::npos)
                        fail("its own unit has no units:render format");
                }
                // Enumerations, integers and toggles are exempt, since choices, counts and
                // switches often have no unit. Control outputs with a range are included, as the
                // direction is not tested.
                if (!unit && control && ranged && !enumeration && !integer && !toggled) {
                    found.warnings.push_back(label + ": a control with a range has no units:unit");
                }
            }
            // Both loops below depend on ascending order: duplicates become neighbours, and a gap
            // shows as a jump.
            std::sort(indices.begin(), indices.end());
            for (size_t i = 1; i < indices.size(); ++i) {
                if (indices[i] == indices[i - 1])
                    found.failures.push_back(uri + ": two ports have index " +
                                             std::to_string(indices[i]));
            }
            // The lowest index not yet accounted for. For indices 0, 1, 4 it reaches 2, then 4 is
            // greater, so the message says "skip 2..3" and gives 0..2 as the range for three
            // ports. A gap of one index prints a single number.
            int expected = 0;
            for (int index : indices) {
                if (index > expected) {
                    found.failures.push_back(
                        uri + ": port indices skip " + std::to_string(expected) +
                        (index - 1 > expected ? ".." + std::to_string(index - 1) : "") +
                        " (indices must run 0.." + std::to_string(ports.size() - 1) + ")");
                }
                if (index < 0) found.failures.push_back(uri + ": a negative port index");
                // Taking the maximum keeps a duplicate or a negative index from moving the
                // expectation backwards: after index -1 it is still 0.
                expected = std::max(expected, index + 1);
            }
        }
        found.notes.push_back(std::to_string(port_count) + " ports");
        return found;
    });
}

// Of the plug-in's descriptive statements, only a missing doap:name is a failure; the other gaps
// are warnings, and the version and classes are recorded as notes.
CheckResult CheckBundleMetadata(const BundleContext& context) {
    return InBundleChild(context, [&] {
        Findings found;
        StderrCapture capture;
        BundleWorld world(context.bundle);
        for (const LilvPlugin* plugin : world.Plugins()) {
            // Called to load the plug-in's data; the verdict is not used here, because
            // CheckBundleTurtle reports it.
            lilv_plugin_verify(plugin);
            capture.Take();
            const std::string uri = UriOf(plugin);
            const LilvNode* subject = lilv_plugin_get_uri(plugin);
            const Node project = world.First(subject, VX_LV2 "project");
            // A property of the plug-in, or of its project as lv2lint accepts.
            auto property = [&](const std::string& predicate) {
                // The plug-in's own statement wins over the project's. Without a project the
                // result is simply an empty Node, which the callers test.
                Node value = world.First(subject, predicate);
                if (!value && project) value = world.First(project.get(), predicate);
                return value;
            };
            // Asked of the plug-in alone: a name on the project does not count, in contrast to the
            // licence and the maintainer.
            if (!world.First(subject, VX_DOAP "name"))
                found.failures.push_back(uri + ": no doap:name");
            if (!property(VX_DOAP "license")) found.warnings.push_back(uri + ": no doap:license");
            const Node maintainer = property(VX_DOAP "maintainer");
            if (!maintainer) {
                found.warnings.push_back(uri + ": no doap:maintainer");
            } else if (!world.First(maintainer.get(), VX_FOAF "name")) {
                found.warnings.push_back(uri + ": doap:maintainer has no foaf:name");
            }
            if (!project) found.warnings.push_back(uri + ": no lv2:project");
            const Node minor = world.First(subject, VX_LV2 "minorVersion");
            const Node micro = world.First(subject, VX_LV2 "microVersion");
            // Both numbers are needed to form a version such as "2.4", so having just one is
            // treated like having none.
            if (!minor || !micro) {
                found.warnings.push_back(uri + ": no lv2:minorVersion and lv2:microVersion");
            } else {
                found.notes.push_back(uri + " version " + Text(minor.get()) + "." +
                                      Text(micro.get()));
            }
            std::vector<std::string> classes;
            for (const Node& type : world.All(subject, VX_RDF "type")) {
                // lv2:Plugin is left out because it says nothing about the kind of plug-in.
                if (Text(type.get()) != VX_LV2 "Plugin") classes.push_back(Text(type.get()));
            }
            if (classes.empty()) {
                found.notes.push_back(uri + ": no plug-in class beyond lv2:Plugin");
            } else {
                std::string names;
                for (const std::string& name : classes) {
                    // Keeps what follows the last '#' or '/', so a class ending in
                    // "lv2core#FilterPlugin" is shown as "FilterPlugin". With neither character
                    // present, npos + 1 wraps to 0 and the whole name is kept.
                    const std::string local = name.substr(name.find_last_of("#/") + 1);
                    names += (names.empty() ? "" : ", ") + local;
                }
                found.notes.push_back(uri + " class " + names);
            }
        }
        return found;
    });
}

}  // namespace vxvalidate
