// The bundle writer on a small made-up module: the ports table and presets files it reads,
// each malformed line told by file:line, and the port map and Turtle it writes from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BundleDescription.h"
#include "BundleFolder.h"
#include "PluginTurtle.h"
#include "PluginUri.h"
#include "PortMap.h"
#include "PortSymbols.h"
#include "PortTable.h"
#include "PresetFile.h"
#include "PresetTurtle.h"
#include "vxhost/Library.h"

namespace {

using vxbundle::BundleDescription;
using vxbundle::DescribeBundle;
using vxbundle::ParsePortTable;
using vxlv2::PortKind;

// The other forms' and the presets' URIs asserted below are this one with a fragment added, such
// as "#cv" or "#gate".
constexpr const char* kUri = "urn:test:gate";
// The parsers are given the text itself; these names only show up at the front of their error
// messages.
constexpr const char* kTableFile = "ports.txt";
constexpr const char* kPresetFile = "presets.txt";

// The default is text, as a module gives it, so "5" for a sample pin stands for five volts and a
// list pin can name an item.
vxhost::PinDescription Pin(int32_t index, const char* name, int32_t direction, int32_t type,
                           const char* fallback = "0") {
    vxhost::PinDescription pin;
    pin.index = index;
    pin.name = name;
    pin.direction = direction;
    pin.data_type = type;
    pin.default_text = fallback;
    return pin;
}

// A gate-like module: a signal, three settings, two outputs and a list.
std::vector<vxhost::PinDescription> FakePins() {
    // Each pin's position equals its index. The port map expectations further down refer to pins
    // by these numbers, so a pin inserted in the middle would shift them.
    std::vector<vxhost::PinDescription> pins = {
        Pin(0, "Signal", DIR_INPUT, DT_FSAMPLE),        Pin(1, "Pitch", DIR_INPUT, DT_FSAMPLE, "5"),
        Pin(2, "Width ms", DIR_INPUT, DT_FSAMPLE, "1"), Pin(3, "Out", DIR_OUTPUT, DT_FSAMPLE),
        Pin(4, "Env", DIR_OUTPUT, DT_FSAMPLE),          Pin(5, "Mode", DIR_INPUT, DT_LIST, "soft"),
    };
    pins[5].list_text = "soft,hard,ramp";
    // The items come from the text set just above, so the order of these two lines matters. They
    // count from zero: soft is 0, hard 1 and ramp 2.
    pins[5].items = vxhost::ParseListText(pins[5].list_text);
    return pins;
}

// The first name is the one that error messages and the generated Turtle show.
vxhost::ModuleIdentity FakeIdentity() { return {"Fake Gate", "T Fake Gate", "A test.", 0}; }

constexpr const char* kFullTable =
    "# a comment\n"
    "Signal   | audio\n"
    "Pitch    | control | 0 | 10 | hz\n"
    "Width ms | control | 0.1 | 100 | ms | The window.\n"
    "class    | FilterPlugin LowpassPlugin\n"
    "state    | seed\n"
    "cells    | joined\n"
    "gate     | Gated = Out * Env | Envelope = Env | delay Width ms | default Mode = ramp\n";

// Joins the two stages that can reject a table: parsing, which sees only the text, and describing,
// which also knows the pins. A test case can therefore hold either sort of mistake without saying
// which stage finds it.
BundleDescription Describe(const std::string& table_text) {
    return DescribeBundle(kUri, "fake.so", FakeIdentity(), FakePins(),
                          ParsePortTable(table_text, kTableFile));
}

// Catches only the library's own error type; anything else escapes and fails the test. The text
// for "no error" starts like none of the expected messages, so a malformed line that is accepted
// shows up as a mismatch.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vxhost::Error& error) {
        return error.what();
    }
    return "(no error)";
}

// Keeping just the start of the message lets a case leave out a long tail, such as the list of
// names that would have been valid.
struct MalformedCase {
    const char* what;
    const char* table;
    const char* message;  // the whole message starts with it
};

TEST(PortTable, EachMalformedLineIsToldByFileAndLine) {
    const MalformedCase cases[] = {
        {"no kind", "Signal | audio\nPitch\n", "ports.txt:2: expected 'PIN | audio'"},
        {"control without unit", "Pitch | control | 0 | 10\n",
         "ports.txt:1: a control row is 'PIN | control | MIN | MAX | UNIT'"},
        {"audio with a range", "Signal | audio | 0 | 1\n",
         "ports.txt:1: an audio row is 'PIN | audio'"},
        {"minimum not a number", "\n\nPitch | control | low | 10 | V\n",
         "ports.txt:3: minimum 'low' is not a number"},
        {"maximum not a number", "Pitch | control | 0 | 10x | V\n",
         "ports.txt:1: maximum '10x' is not a number"},
        {"minimum not below maximum", "Pitch | control | 10 | 10 | V\n",
         "ports.txt:1: minimum 10 must be below maximum 10"},
        {"unknown kind", "Pitch | knob | 0 | 10 | V\n",
         "ports.txt:1: unknown kind 'knob' for pin 'Pitch'"},
        {"no pin name", "| audio\n", "ports.txt:1: no pin name"},
        {"unit of two words", "Pitch | control | 0 | 10 | V per oct\n",
         "ports.txt:1: the unit must be one word"},
        {"duplicate pin", "Pitch | control | 0 | 10 | V\n# again\nPitch | audio\n",
         "ports.txt:3: pin 'Pitch' has a row already, on line 1"},
        {"unknown pin", "Signal | audio\nPich | control | 0 | 10 | V\n",
         "ports.txt:2: 'Pich' is no sample input of Fake Gate (its sample inputs: Signal, "
         "Pitch, Width ms)"},
        {"an output as a row", "Out | audio\n", "ports.txt:1: 'Out' is no sample input"},
        {"unknown class", "class | FilterPlugin Lowpass\n",
         "ports.txt:1: 'Lowpass' is no LV2 plug-in class"},
        {"empty class line", "class | \n", "ports.txt:1: a class line names no class"},
        {"two class lines", "class | FilterPlugin\nclass | GatePlugin\n",
         "ports.txt:2: a second class line (the first is line 1)"},
        {"unknown state", "state | noise\n", "ports.txt:1: a state line is 'state | seed'"},
        {"two state lines", "state | seed\nstate | seed\n", "ports.txt:2: a second state line"},
        {"unknown cells", "cells | one\n", "ports.txt:1: a cells line is 'cells | joined'"},
        {"two cells lines", "cells | joined\ncells | joined\n",
         "ports.txt:2: a second cells line (the first is line 1)"},
        {"gate without gated output", "gate | delay Width ms\n",
         "ports.txt:1: the gate line needs its gated output"},
        {"gate field of no form", "gate | Gated = Out * Env | Width ms\n",
         "ports.txt:1: 'Width ms' is none of"},
        {"gated output without factor", "gate | Gated = Out * \n",
         "ports.txt:1: a gated output is 'NAME = PIN * FACTOR_PIN', not 'Gated = Out *'"},
        {"two gated outputs", "gate | A = Out * Env | B = Env * Out\n",
         "ports.txt:1: the gate line has two gated outputs"},
        {"two gate lines", "gate | A = Out * Env\ngate | A = Out * Env\n",
         "ports.txt:2: a second gate line (the first is line 1)"},
        {"gated pin no output", "gate | A = Signal * Env\n",
         "ports.txt:1: 'Signal' is no sample output of Fake Gate (its sample outputs: Out, Env)"},
        {"gated by itself", "gate | A = Out * Out\n",
         "ports.txt:1: the gated output multiplies 'Out' by itself"},
        {"renamed gated pin", "gate | A = Out * Env | B = Out\n",
         "ports.txt:1: 'Out' is the gated output's own"},
        {"default of no list", "gate | A = Out * Env | default Pitch = 3\n",
         "ports.txt:1: 'Pitch' is no list input"},
        {"default of no item", "gate | A = Out * Env | default Mode = loud\n",
         "ports.txt:1: 'loud' is no item of Mode"},
        {"delay not in ms", "Pitch | control | 0 | 10 | V\ngate | A = Out * Env | delay Pitch\n",
         "ports.txt:2: the delay pin 'Pitch' needs a control row in ms"},
    };
    for (const MalformedCase& c : cases) {
        const std::string message = ErrorOf([&] { Describe(c.table); });
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; a message found further in gives npos and fails.
        EXPECT_EQ(message.rfind(c.message, 0), 0u)
            << c.what << ":\n  got      " << message << "\n  expected " << c.message << "...";
    }
}

TEST(PortTable, ReadsEveryLineKind) {
    const vxbundle::PortTable table = ParsePortTable(kFullTable, kTableFile);
    // Only pin lines become rows. The class, state, cells and gate lines fill fields of their own,
    // and stop the test here if they are counted as rows, before the indexing below.
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_FALSE(table.rows[0].setting);
    EXPECT_EQ(table.rows[1].unit, "hz");
    EXPECT_EQ(table.rows[2].line, 4);
    EXPECT_EQ(table.rows[2].comment, "The window.");
    // The table names classes without a prefix; the parser adds "lv2:".
    EXPECT_EQ(table.classes, (std::vector<std::string>{"lv2:FilterPlugin", "lv2:LowpassPlugin"}));
    EXPECT_TRUE(table.seed_state);
    EXPECT_TRUE(table.join_cells);
    // The gate is optional, and the lines below dereference it, so the test has to stop if it is
    // absent.
    ASSERT_TRUE(table.gate);
    EXPECT_EQ(table.gate->gated_name, "Gated");
    EXPECT_EQ(table.gate->gated_pin, "Out");
    EXPECT_EQ(table.gate->factor_pin, "Env");
    // At this stage the delay is still a pin name; it becomes a pin number only when the bundle is
    // described.
    EXPECT_EQ(table.gate->delay_pin, "Width ms");
}

// The bridge reads back exactly what the writer meant, form by form.
TEST(BundleDescription, PortMapRoundTripsThroughTheBridgesReader) {
    const BundleDescription bundle = Describe(kFullTable);
    // Checking the map after a trip through its text form covers the formatter and the parser
    // together: a field that either of them drops fails below.
    const vxlv2::PortMap read = vxlv2::ParsePortMap(vxlv2::FormatPortMap(bundle.map));
    EXPECT_EQ(read.uri, kUri);
    EXPECT_EQ(read.module_file, "fake.so");
    EXPECT_TRUE(read.seed_state);
    EXPECT_TRUE(read.join_cells);
    // "Width ms" from the gate line, resolved to its pin index.
    EXPECT_EQ(read.delay_pin, 2);

    // A pin of -1 marks a port that the bundle adds by itself, with no module pin behind it, such
    // as latency and enabled.
    struct Expected {
        int32_t pin;
        PortKind kind;
        const char* symbol;
    };
    // The forms are in the order daw, modular, gate, and a row's position is its port index. In
    // the modular form every sample pin is a CV port, settings included, and there is no enabled
    // port. In the gate form the list input moves ahead of the outputs, Out gives way to the
    // product of Out and Env, and Env appears under its new name.
    const std::vector<Expected> forms[vxlv2::kFormCount] = {
        {{0, PortKind::kAudio, "signal"},
         {1, PortKind::kHz, "pitch"},
         {2, PortKind::kControl, "width_ms"},
         {3, PortKind::kAudio, "out"},
         {4, PortKind::kAudio, "env"},
         {5, PortKind::kList, "mode"},
         {-1, PortKind::kLatency, "latency"},
         {-1, PortKind::kEnabled, "enabled"}},
        {{0, PortKind::kCv, "signal"},
         {1, PortKind::kCv, "pitch"},
         {2, PortKind::kCv, "width_ms"},
         {3, PortKind::kCv, "out"},
         {4, PortKind::kCv, "env"},
         {5, PortKind::kList, "mode"},
         {-1, PortKind::kLatency, "latency"}},
        {{0, PortKind::kAudio, "signal"},
         {1, PortKind::kHz, "pitch"},
         {2, PortKind::kControl, "width_ms"},
         {5, PortKind::kList, "mode"},
         {3, PortKind::kGated, "gated"},
         {4, PortKind::kAudio, "envelope"},
         {-1, PortKind::kLatency, "latency"},
         {-1, PortKind::kEnabled, "enabled"}},
    };
    ASSERT_EQ(bundle.forms.size(), 3u);
    for (int form = 0; form < vxlv2::kFormCount; ++form) {
        // Must be fatal, because the loop below indexes both lists up to the expected size.
        ASSERT_EQ(read.ports[form].size(), forms[form].size()) << "form " << form;
        for (size_t i = 0; i < forms[form].size(); ++i) {
            const vxlv2::PortEntry& port = read.ports[form][i];
            EXPECT_EQ(port.index, i);
            EXPECT_EQ(port.pin, forms[form][i].pin) << "form " << form << " port " << i;
            EXPECT_EQ(port.kind, forms[form][i].kind) << "form " << form << " port " << i;
            // Symbols are checked on the description, while index, pin and kind come from the map
            // that was read back.
            EXPECT_EQ(bundle.forms[form].ports[i].symbol, forms[form][i].symbol);
        }
    }
    // Port 4 of the gate form is the gated output, and its factor is Env, which is pin 4 as well.
    EXPECT_EQ(read.ports[2][4].factor_pin, 4);
    EXPECT_EQ(bundle.forms[2].uri, std::string(kUri) + "#gate");
    // The table's "default Mode = ramp" gives item 2 here. The daw form below keeps the module's
    // own default, soft, which is item 0. Mode is port 3 in one form and port 5 in the other.
    EXPECT_EQ(bundle.forms[2].ports[3].fallback, 2.0) << "the gate form's own Mode default";
    EXPECT_EQ(bundle.forms[0].ports[5].fallback, 0.0);
}

TEST(BundleDescription, WithoutTableEverySampleInputIsASignalAndNoGateForm) {
    // An empty table is valid. It yields the daw and modular forms only, since a gate form needs a
    // gate line.
    const BundleDescription bundle = Describe("");
    ASSERT_EQ(bundle.forms.size(), 2u);
    EXPECT_FALSE(bundle.map.seed_state);
    EXPECT_FALSE(vxlv2::ParsePortMap(vxlv2::FormatPortMap(bundle.map)).join_cells);
    // With no gate line there is no delay pin, which is told by -1 because 0 is a real pin.
    EXPECT_EQ(bundle.map.delay_pin, -1);
    // Pitch has no row here, so it is an audio port instead of the setting in Hz that the full
    // table makes of it.
    EXPECT_EQ(bundle.forms[0].ports[1].entry.kind, PortKind::kAudio);
    EXPECT_EQ(bundle.forms[1].classes, std::vector<std::string>{"lv2:UtilityPlugin"});
}

// A one-volt-per-octave setting shows in Hz: its range and default are the volts' pitches.
TEST(PluginTurtle, PitchInHzSettingsInTheirUnitsAndTheUnpinnedPorts) {
    const std::string ttl = vxbundle::PluginTurtle(Describe(kFullTable), {"Me", "urn:l", "", ""});
    // Looking at only the 400 characters after the first such symbol ties the matches to this
    // port; the same words elsewhere in the text do not count. If the symbol is missing, substr
    // throws and the test fails.
    const std::string pitch = ttl.substr(ttl.find("lv2:symbol \"pitch\""), 400);
    // Each volt doubles the pitch, starting from 13.75 Hz at 0 V. The default of 5 V is 13.75 * 32
    // = 440, and the maximum of 10 V is 13.75 * 1024 = 14080.
    for (const char* part : {"pprop:logarithmic", "lv2:default 440.0", "lv2:minimum 13.75",
                             "lv2:maximum 14080.0", "units:unit units:hz"}) {
        EXPECT_NE(pitch.find(part), std::string::npos) << part << " in\n" << pitch;
    }
    const std::string width = ttl.substr(ttl.find("lv2:symbol \"width_ms\""), 400);
    EXPECT_NE(width.find("units:unit units:ms"), std::string::npos) << width;
    EXPECT_NE(width.find("The window."), std::string::npos) << width;
    // The first three parts are the class lists of the three forms: the daw form has the table's
    // classes, the modular form puts UtilityPlugin before them, and the gate form has GatePlugin
    // alone. Spaces and line breaks are matched exactly, so a change of layout in the writer fails
    // here too.
    for (const char* part :
         {"a lv2:Plugin , lv2:FilterPlugin , lv2:LowpassPlugin ;",
          "a lv2:Plugin , lv2:UtilityPlugin , lv2:FilterPlugin , lv2:LowpassPlugin ;",
          "a lv2:Plugin , lv2:GatePlugin ;", "lv2:designation lv2:latency",
          "lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI",
          "lv2:designation lv2:enabled", "lv2:extensionData state:interface",
          "<urn:test:gate#project>\n    a doap:Project ;\n    doap:name \"\"\"Fake Gate\"\"\" ;\n"
          "    doap:maintainer [ a foaf:Person ; foaf:name \"\"\"Me\"\"\" ]",
          "lv2:project <urn:test:gate#project>", "doap:license <urn:l>",
          "doap:name \"\"\"Fake Gate Gate\"\"\""}) {
        EXPECT_NE(ttl.find(part), std::string::npos) << part;
    }
    // The state interface is announced only for a table with a state line, so an empty table must
    // not mention it.
    EXPECT_EQ(vxbundle::PluginTurtle(Describe(""), {}).find("state:interface"), std::string::npos);
}

// Volts keep a unit of their own, shown with enough decimals for the range's low end.
TEST(PluginTurtle, VoltsRenderWithThePrecisionTheirRangeNeeds) {
    // A low end of 0.001 needs three decimals to show as anything but zero, while a range from -5
    // to 5 gets two.
    const std::string ttl = vxbundle::PluginTurtle(
        Describe("Pitch | control | 0.001 | 10 | V\nWidth ms | control | -5 | 5 | V\n"), {});
    EXPECT_NE(ttl.find("units:render \"\"\"%.3f V\"\"\""), std::string::npos);
    EXPECT_NE(ttl.find("units:render \"\"\"%.2f V\"\"\""), std::string::npos);
}

// As with the port table cases, the message is compared by its beginning only.
struct PresetCase {
    const char* what;
    const char* presets;
    const char* message;
};

TEST(PresetFile, EachMalformedLineIsToldByFileAndLine) {
    const BundleDescription bundle = Describe(kFullTable);
    // Ranges are in the port's own unit, so pitch is limited to 13.75 .. 14080 Hz and not to 0 ..
    // 10 volts. What counts as a setting depends on the form: width_ms is one in the daw form but
    // a CV port in the modular form, where only mode is left. An empty preset is told at its own
    // header line, although it shows only once the next header comes. Names differing in case
    // alone clash, as Warm and warm do.
    const PresetCase cases[] = {
        {"value before a header", "pitch = 440\n", "presets.txt:1: a value before the first"},
        {"header not closed", "[Warm\n", "presets.txt:1: a preset header is '[NAME]'"},
        {"nameless", "[ ! ]\npitch = 440\n", "presets.txt:1: a preset needs a name"},
        {"unknown form", "[Warm] stereo\npitch = 440\n",
         "presets.txt:1: 'stereo' is no form of this bundle (daw, modular, gate)"},
        {"no equals", "[Warm]\npitch 440\n", "presets.txt:2: expected 'SYMBOL = VALUE'"},
        {"unknown symbol", "[Warm]\npitchh = 440\n",
         "presets.txt:2: 'pitchh' is no setting of urn:test:gate (pitch, width_ms, mode)"},
        {"an output", "[Warm]\nout = 1\n", "presets.txt:2: 'out' is no setting"},
        {"not a number", "[Warm]\npitch = high\n", "presets.txt:2: value 'high' is not a number"},
        {"above the range", "[Warm]\npitch = 20000\n",
         "presets.txt:2: pitch = 20000 is outside its range 13.75 .. 14080.0"},
        {"below the range", "[Warm]\nwidth_ms = 0.01\n",
         "presets.txt:2: width_ms = 0.01 is outside its range 0.1 .. 100.0"},
        {"a CV port", "[Warm] modular\nwidth_ms = 0.5\n",
         "presets.txt:2: 'width_ms' is no setting of urn:test:gate#cv (mode)"},
        {"the bypass", "[Warm]\nenabled = 0\n", "presets.txt:2: 'enabled' is no setting"},
        {"no such item", "[Warm]\nmode = loud\n", "presets.txt:2: 'loud' is no item of mode"},
        {"no such item value", "[Warm]\nmode = 7\n", "presets.txt:2: '7' is no item of mode"},
        {"set twice", "[Warm]\npitch = 440\npitch = 220\n",
         "presets.txt:3: pitch is set twice in 'Warm'"},
        {"empty preset", "[Warm]\n[Cold]\npitch = 440\n",
         "presets.txt:1: preset 'Warm' sets no port"},
        {"two of one name", "[Warm]\npitch = 440\n[warm]\npitch = 220\n",
         "presets.txt:3: a second preset named like 'warm'"},
    };
    for (const PresetCase& c : cases) {
        const std::string message =
            ErrorOf([&] { vxbundle::ParsePresets(c.presets, kPresetFile, bundle); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u)
            << c.what << ":\n  got      " << message << "\n  expected " << c.message << "...";
    }
}

TEST(PresetFile, ValuesInPortUnitsAndItemsByLabel) {
    const BundleDescription bundle = Describe(kFullTable);
    // A header without a form means the daw form. A list value may be a label in any case, so HARD
    // finds item 1, or the item's number, as in the second preset.
    const std::vector<vxbundle::Preset> presets = vxbundle::ParsePresets(
        "[Warm Bass!]\npitch = 220\nmode = HARD\n[Wide] gate\nwidth_ms = 50\nmode = 2\n",
        kPresetFile, bundle);
    ASSERT_EQ(presets.size(), 2u);
    // The name is put in lower case, its space becomes a hyphen and the exclamation mark is
    // dropped.
    EXPECT_EQ(presets[0].uri, "urn:test:gate#preset-warm-bass");
    EXPECT_EQ(presets[0].plugin_uri, "urn:test:gate");
    // Values keep the order of the file, so the second one is mode.
    EXPECT_EQ(presets[0].values[1].value, 1.0);
    // The form's name goes before "preset", which keeps this URI apart from that of a daw preset
    // called Wide.
    EXPECT_EQ(presets[1].uri, "urn:test:gate#gate-preset-wide");
    EXPECT_EQ(presets[1].plugin_uri, "urn:test:gate#gate");
    const std::string ttl = vxbundle::PresetTurtle(presets);
    EXPECT_NE(ttl.find("lv2:appliesTo <urn:test:gate#gate>"), std::string::npos);
    EXPECT_NE(ttl.find("lv2:symbol \"pitch\" ;\n        pset:value 220.0"), std::string::npos);
}

// A file that cannot be opened reads as empty text, so a missing file shows as a failed comparison
// and not as an exception.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder a host and the bridge read: both binaries, the manifest announcing every form
// and preset, and the port map the bridge parses back.
TEST(BundleFolder, HoldsBinariesManifestPresetsAndPortMap) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Ids are reused, so anything left from an earlier run is removed before the folder is made.
    const fs::path work =
        fs::temp_directory_path() / ("vx-bundle-writer-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Both streams are temporaries, closed at the end of their statement, so the contents are on
    // disk before the writer copies them. The two texts differ to show that neither binary took
    // the other's place.
    std::ofstream(work / "fake.so") << "module";
    std::ofstream(work / "vxlv2.so") << "bridge";
    const BundleDescription bundle = Describe(kFullTable);
    const std::vector<vxbundle::Preset> presets =
        vxbundle::ParsePresets("[Wide] gate\nwidth_ms = 50\n", kPresetFile, bundle);
    const fs::path folder = work / "fake.lv2";
    vxbundle::WriteBundleFolder(folder.string(),
                                {(work / "fake.so").string(), (work / "vxlv2.so").string()}, bundle,
                                {}, presets);

    EXPECT_EQ(FileText(folder / "fake.so"), "module");
    EXPECT_EQ(FileText(folder / "vxlv2.so"), "bridge");
    const std::string manifest = FileText(folder / "manifest.ttl");
    // One part for each of the three forms and one for the preset. A host reads the manifest first
    // and follows seeAlso to the other files, so each has to be announced here with the right file
    // name.
    for (const char* part :
         {"<urn:test:gate>\n    a lv2:Plugin ;\n    lv2:binary <vxlv2.so> ;\n"
          "    rdfs:seeAlso <fake.ttl> .",
          "<urn:test:gate#cv>\n    a lv2:Plugin ;", "<urn:test:gate#gate>\n    a lv2:Plugin ;",
          "<urn:test:gate#gate-preset-wide>\n    a pset:Preset ;\n"
          "    lv2:appliesTo <urn:test:gate#gate> ;\n    rdfs:seeAlso <presets.ttl> ."}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part << " in\n" << manifest;
    }
    EXPECT_NE(FileText(folder / "fake.ttl").find("<urn:test:gate#gate>"), std::string::npos);
    EXPECT_NE(FileText(folder / "presets.ttl").find("pset:value 50.0"), std::string::npos);
    const vxlv2::PortMap read = vxlv2::ParsePortMap(FileText(folder / vxlv2::kPortMapFile));
    // Comparing the formatted text checks the whole map at once, without listing its fields.
    EXPECT_EQ(vxlv2::FormatPortMap(read), vxlv2::FormatPortMap(bundle.map));
    // The checks above do not end the test early, so this runs even when some of them fail.
    fs::remove_all(work);
}

TEST(PortSymbols, PinNamesBecomeUniqueCIdentifiers) {
    // Names passed in here count as taken from the start, which is why a pin called Latency ends
    // up as latency_2.
    vxbundle::PortSymbols symbols({"latency"});
    // The order matters, because the object remembers what it has given out: "Width ms" gets
    // width_ms, so "Width-ms", which reduces to the same symbol, gets the suffix _2. A name that
    // starts with a digit gets "pin_" in front, since an identifier cannot begin with one.
    const std::pair<const char*, const char*> cases[] = {
        {"Width ms", "width_ms"},   {"(Zing)", "zing"},       {"2nd", "pin_2nd"},
        {"Width-ms", "width_ms_2"}, {"Latency", "latency_2"}, {"Q Tap", "q_tap"},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ(symbols.Take(name), symbol) << name;
}

TEST(PluginUri, ComesFromTheMaintainerOrIsAskedFor) {
    // The maintainer's name is put in lower case and joined with hyphens, while the module name
    // goes in as it is, underscore included.
    EXPECT_EQ(vxbundle::DefaultPluginUri("Jane Q. Doe", "sample_hold"),
              "urn:voxhall:module:jane-q-doe:sample_hold");
    // This maintainer name has no letter or digit to build a URI from, so the call fails with a
    // message that points to the option.
    const std::string message = ErrorOf([] { vxbundle::DefaultPluginUri(" - ", "sh"); });
    EXPECT_NE(message.find("give --uri"), std::string::npos) << message;
}

}  // namespace
