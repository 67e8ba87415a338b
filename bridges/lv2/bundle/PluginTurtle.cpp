/*
 * Builds the Turtle text that describes a bundle's plug-ins to LV2 hosts, as one string.
 * PluginTurtle writes the prefixes and the project block, then calls WriteForm for each form; that
 * writes the plug-in's own statements and its ports, leaving to WritePortDetails what depends on a
 * port's kind and range. All of them append to one stream and write the punctuation by hand, " ;"
 * between statements and " ." after a subject, so each must leave the text where the next piece
 * can continue it.
 */
#include "PluginTurtle.h"

#include <cmath>
#include <sstream>

#include "PluginUri.h"
#include "TurtleText.h"

namespace vxbundle {

namespace {

using vxlv2::PortKind;

// A prefixed name is valid Turtle only if its prefix is declared, so a vocabulary newly used below
// needs its line here too.
constexpr const char* kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Integer-valued ports say their values as integers; the others as decimals.
std::string Value(const PortDescription& port, double value) {
    // A list value of 2.0 is written "2", in keeping with the lv2:integer property
    // WritePortDetails gives both kinds. Rounding rather than truncating makes 1.9999 a 2 and not
    // a 1.
    const bool integral =
        port.entry.kind == PortKind::kList || port.entry.kind == PortKind::kEnabled;
    return integral ? std::to_string(static_cast<long long>(std::lround(value))) : Decimal(value);
}

// Kinds not named here fall to the control port, so a new kind that carries a signal needs a case
// of its own.
const char* DataType(PortKind kind) {
    switch (kind) {
        case PortKind::kAudio:
        case PortKind::kGated:
            return "lv2:AudioPort";
        case PortKind::kCv:
            return "lv2:CVPort";
        default:
            return "lv2:ControlPort";
    }
}

// The statements of one port after its type, index, symbol and name.
void WritePortDetails(std::ostream& ttl, const PortDescription& port) {
    // Each statement starts with the separator that ends the one before, so optional ones can be
    // left out without a stray " ;". The last stays open for WriteForm to close with "]".
    const std::string next = " ;\n        ";
    switch (port.entry.kind) {
        case PortKind::kLatency:
            ttl << next << "lv2:designation lv2:latency" << next
                << "lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI" << next
                << "units:unit units:frame";
            break;
        case PortKind::kEnabled:
            ttl << next << "lv2:designation lv2:enabled" << next
                << "lv2:portProperty lv2:toggled , lv2:integer";
            break;
        case PortKind::kList:
            ttl << next << "lv2:portProperty lv2:integer , lv2:enumeration";
            break;
        default:
            // Only the kinds without a case above can be marked logarithmic, which keeps each port
            // to a single lv2:portProperty statement.
            if (port.logarithmic) ttl << next << "lv2:portProperty pprop:logarithmic";
            break;
    }
    if (port.ranged) {
        ttl << next << "lv2:default " << Value(port, port.fallback) << next << "lv2:minimum "
            << Value(port, port.minimum) << next << "lv2:maximum " << Value(port, port.maximum);
    }
    // A standard unit is a vocabulary term and is written bare. Any other is described in place,
    // its symbol doubling as its label: "V" with the render format "%.2f V", for instance.
    if (port.unit && !port.unit->standard.empty()) {
        ttl << next << "units:unit " << port.unit->standard;
    } else if (port.unit) {
        ttl << next << "units:unit [ a units:Unit ; rdfs:label " << TurtleString(port.unit->symbol)
            << " ; units:symbol " << TurtleString(port.unit->symbol) << " ; units:render "
            << TurtleString(port.unit->render) << " ]";
    }
    for (const vxhost::ListItem& item : port.items) {
        ttl << next << "lv2:scalePoint [ rdfs:label " << TurtleString(item.label) << " ; rdf:value "
            << item.value << " ]";
    }
    if (!port.comment.empty()) ttl << next << "rdfs:comment " << TurtleString(port.comment);
}

// `project` is the URI of the block PluginTurtle has already written. URIs go between the angle
// brackets unescaped, so they must be valid as they come.
void WriteForm(std::ostream& ttl, const BundleDescription& bundle, const FormDescription& form,
               const Authorship& authorship, const std::string& project) {
    ttl << "<" << form.uri << ">\n    a lv2:Plugin";
    for (const std::string& term : form.classes) ttl << " , " << term;
    ttl << " ;\n"
        << "    doap:name " << TurtleString(form.name) << " ;\n"
        << "    rdfs:comment " << TurtleString(bundle.about) << " ;\n"
        << "    lv2:minorVersion " << authorship.minor_version << " ;\n"
        << "    lv2:microVersion " << authorship.micro_version << " ;\n";
    if (!authorship.license.empty()) ttl << "    doap:license <" << authorship.license << "> ;\n";
    ttl << "    lv2:project <" << project << "> ;\n";
    ttl << "    lv2:optionalFeature lv2:hardRTCapable , log:log , urid:map , opts:options ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
    // The bridge saves and restores the seed through LV2 state (urid:map stays optional: without
    // it an instance keeps the seed it drew).
    if (bundle.seed_state) ttl << "    lv2:extensionData state:interface ;\n";
    ttl << "    lv2:port ";
    // All ports are objects of one lv2:port statement, hence the comma before each but the first.
    // Such a statement needs an object, so a form must have at least one port.
    for (size_t i = 0; i < form.ports.size(); ++i) {
        const PortDescription& port = form.ports[i];
        ttl << (i == 0 ? "[\n" : " , [\n") << "        a "
            << (port.output ? "lv2:OutputPort" : "lv2:InputPort") << " , "
            << DataType(port.entry.kind) << " ;\n"
            << "        lv2:index " << port.entry.index << " ;\n"
            << "        lv2:symbol \"" << port.symbol << "\" ;\n"
            << "        lv2:name " << TurtleString(port.name);
        WritePortDetails(ttl, port);
        ttl << "\n    ]";
    }
    ttl << " .\n\n";
}

}  // namespace

std::string PluginTurtle(const BundleDescription& bundle, const Authorship& authorship) {
    std::ostringstream ttl;
    ttl << kPrefixes;
    // The maintainer is the project's: LV2 hosts look there, and doap:maintainer belongs to a
    // doap:Project, which a plug-in is not.
    const FormDescription& daw = bundle.forms.front();
    // The first form stands in for whatever the author left out, so the bundle must have one. Its
    // URI "urn:a" gives the project "urn:a#project".
    const std::string project =
        authorship.project.empty() ? UriWithin(daw.uri, "project") : authorship.project;
    const std::string& name = authorship.project_name.empty() ? daw.name : authorship.project_name;
    ttl << "<" << project << ">\n    a doap:Project ;\n    doap:name " << TurtleString(name);
    if (!authorship.maintainer.empty()) {
        ttl << " ;\n    doap:maintainer [ a foaf:Person ; foaf:name "
            << TurtleString(authorship.maintainer) << " ]";
    }
    ttl << " .\n\n";
    for (const FormDescription& form : bundle.forms)
        WriteForm(ttl, bundle, form, authorship, project);
    return ttl.str();
}

}  // namespace vxbundle
