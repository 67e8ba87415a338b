/*
 * Reads factory presets and checks them against a bundle while parsing, so each preset returned
 * belongs to a form of the bundle and sets only ports and values that form accepts. ParsePresets
 * takes the lines in order: a header picks the form through FormNamed and starts a preset, and the
 * lines after it add values that Settable and PortValue have let through. The current form, the
 * symbols seen and the header's line number carry over from line to line. The bundle's forms and
 * ports must be complete before this runs.
 */
#include "PresetFile.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include "PluginUri.h"
#include "Slug.h"
#include "TableLines.h"
#include "Text.h"
#include "TurtleText.h"
#include "vxhost/Library.h"

namespace vxbundle {

namespace {

using vxhost::Error;
using vxlv2::PluginForm;
using vxlv2::PortKind;

// FormNamed indexes this by the form's enum value, so the words must stay in the order of the
// enumerators.
constexpr const char* kFormWords[vxlv2::kFormCount] = {"daw", "modular", "gate"};

// Returns a reference into `bundle`, which ParsePresets keeps as a pointer while it reads the
// lines that follow. Only forms the bundle has are searched, so "gate" fails where there is no
// gate form.
const FormDescription& FormNamed(const BundleDescription& bundle, const std::string& word,
                                 const std::string& where) {
    for (const FormDescription& form : bundle.forms) {
        if (word == kFormWords[static_cast<int>(form.form)]) return form;
    }
    throw Error(where + "'" + word + "' is no form of this bundle (daw, modular" +
                (bundle.forms.size() > 2 ? ", gate" : "") + ")");
}

// The control ports a user turns: not the bypass, and not CV ports, which carry signals.
bool Settable(const PortDescription& port) {
    const PortKind kind = port.entry.kind;
    return !port.output &&
           (kind == PortKind::kControl || kind == PortKind::kHz || kind == PortKind::kList);
}

double PortValue(const PortDescription& port, const std::string& text, const std::string& where) {
    if (port.entry.kind == PortKind::kList) {
        for (const vxhost::ListItem& item : port.items) {
            // Labels go first: if one item is labelled "3" and another has the value 3, the text
            // "3" picks the labelled one.
            if (vxhost::text::EqualsIgnoreCase(item.label, text)) return item.value;
        }
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        for (const vxhost::ListItem& item : port.items) {
            // The whole text must be the number, so "2x" matches nothing. Empty text would parse
            // as 0 with nothing left over, hence the test for it.
            if (!text.empty() && *end == '\0' && item.value == value) return item.value;
        }
        throw Error(where + "'" + text + "' is no item of " + port.symbol);
    }
    const double value = ParseNumber(text, where, "value");
    // Both ends of the range are allowed.
    if (value < port.minimum || value > port.maximum) {
        throw Error(where + port.symbol + " = " + text + " is outside its range " +
                    Decimal(port.minimum) + " .. " + Decimal(port.maximum));
    }
    return value;
}

}  // namespace

std::vector<Preset> ParsePresets(const std::string& text, const std::string& file,
                                 const BundleDescription& bundle) {
    std::vector<Preset> presets;
    const FormDescription* form = nullptr;
    std::set<std::string> uris;
    std::set<std::string> symbols;  // of the preset being read
    int header_line = 0;
    // A preset is known to be finished only when the next header or the end of the text comes, so
    // this runs at both. At a header it must run before header_line changes, or the message would
    // name the wrong line.
    auto finish = [&] {
        if (!presets.empty() && presets.back().values.empty())
            throw Error(Where(file, header_line) + "preset '" + presets.back().label +
                        "' sets no port");
    };
    for (const TableLine& line : MeaningfulLines(text)) {
        const std::string where = Where(file, line.number);
        if (line.text[0] == '[') {
            finish();
            const size_t close = line.text.find(']');
            if (close == std::string::npos) throw Error(where + "a preset header is '[NAME]'");
            const std::string label = vxhost::text::Trim(line.text.substr(1, close - 1));
            const std::string word = vxhost::text::Trim(line.text.substr(close + 1));
            // The preset's URI is made from the slug, so a name like "!!!" would leave nothing to
            // tell it apart.
            if (label.empty() || Slug(label, '-').empty())
                throw Error(where + "a preset needs a name with a letter or digit");
            form = &FormNamed(bundle, word.empty() ? "daw" : word, where);
            Preset preset;
            preset.label = label;
            preset.plugin_uri = form->uri;
            preset.uri = UriWithin(form->uri, "preset-" + Slug(label, '-'));
            // Names clash by slug: "Warm bass" and "warm-bass!" both end in "preset-warm-bass".
            // The form's URI is part of the key, so forms with different URIs can share a preset
            // name.
            if (!uris.insert(preset.uri).second)
                throw Error(where + "a second preset named like '" + label + "'");
            presets.push_back(std::move(preset));
            symbols.clear();
            header_line = line.number;
            continue;
        }
        if (form == nullptr) throw Error(where + "a value before the first '[NAME]' header");
        const size_t equals = line.text.find('=');
        if (equals == std::string::npos) throw Error(where + "expected 'SYMBOL = VALUE'");
        const std::string symbol = vxhost::text::Trim(line.text.substr(0, equals));
        const std::string value = vxhost::text::Trim(line.text.substr(equals + 1));
        const PortDescription* port = nullptr;
        for (const PortDescription& candidate : form->ports) {
            // A port that exists but is not settable, such as an output, is reported just like an
            // unknown symbol.
            if (candidate.symbol == symbol && Settable(candidate)) port = &candidate;
        }
        if (port == nullptr) {
            std::string known;
            for (const PortDescription& candidate : form->ports) {
                if (Settable(candidate)) known += (known.empty() ? "" : ", ") + candidate.symbol;
            }
            throw Error(where + "'" + symbol + "' is no setting of " + form->uri + " (" + known +
                        ")");
        }
        if (!symbols.insert(symbol).second)
            throw Error(where + symbol + " is set twice in '" + presets.back().label + "'");
        presets.back().values.push_back({symbol, PortValue(*port, value, where)});
    }
    finish();
    return presets;
}

std::vector<Preset> ReadPresets(const std::string& path, const BundleDescription& bundle) {
    return ParsePresets(ReadTextFile(path), path, bundle);
}

}  // namespace vxbundle
