// vxhost: inspect, render and demonstrate Voxhall modules from the command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CrashReport.h"
#include "Lv2Command.h"
#include "NewModule.h"
#include "PinMeanings.h"
#include "RenderPicture.h"
#include "Text.h"
#include "Tool.h"
#include "validate/Validate.h"
#include "vxhost/Host.h"
#include "vxhost/Patch.h"
#include "vxhost/Render.h"

namespace {

using vxhost::Error;

// Declares the vxhost command line with CLI11, lets parsing fill plain argument structs and then
// runs the one subcommand chosen. Render builds a patch of one module from its arguments and Run
// loads a patch from JSON; both end in RenderAndPlot, which stages the outputs and gives them
// their names once they are complete. Info prints what a module says about itself, and Response
// measures magnitude curves. Failures travel as exceptions to main, which exits with 2 for a bad
// command line and 1 for a command that failed.
constexpr const char* kFooter =
    R"(Sources (PIN=SOURCE, for render, response --set and patch inputs):
  5V, -2.5V        a constant in volts (10 V is 1.0 in a sample buffer)
  440Hz, A4, C#3   a pitch, on pins that read one volt per octave (5 V = 440 Hz = A4)
  10ms, 0.5s       a time, on pins that read volts as a time ("Width ms": 1 V is 1 ms)
  0.5              a number in sample units, on audio inputs only
  X, rms, "LP"     a list pin's item, by its label (see `vxhost info MODULE`)
  in.wav, in.wav#2 an audio file of any type libsndfile reads (the channel after #; for
                   render, a file of N channels runs the module N times into N-channel outputs)
  step:0s=2V,1s=5V values held from each time on (times: 2s, 250ms, or 4800smp in samples)
  ramp:0s=2V,4s=8V values joined by straight lines
What each pin measures, and its range, comes from the module's ports table (MODULE.ports.txt
beside it, the table its LV2 plug-ins are made from; `vxhost info` shows it). A bare number
on a pin in volts is refused as ambiguous ("Pitch=5": did you mean 5V?), and a value outside
a pin's range is warned about in one line. Modules without a table take numbers in sample
units on every pin. A file that ends before the render does leaves an audio input silent and
a setting (a pin in volts) at the file's last value, and says so in one line.
Inputs are told their status as a real patch would: streaming for files and ramps, a single
change at each step, steady for constants. An input fed by nothing keeps its default value,
stays steady and is reported to the module as not connected (the smoother, for one, then
passes its input straight through): give the pin a value to connect it.
Outputs are mono (N-channel after N-channel inputs) files of the type their extension names
(.wav, .flac, .aiff, .ogg, .opus, .mp3, ...; WAV past 4 GiB as RF64), 32-bit float where
the type holds it (see --format). Without --rate the render runs at the rate its input
files agree on (48000 Hz without any); files at another rate are refused unless --resample
converts them (to --rate, else the highest input rate). Every output is written under a
temporary name, missing folders made, and all are renamed when complete; no output may be
the same file as an input or another output. The --plot picture is drawn after that, from the lowest and highest value
of every changing input and every output in each of 2000 columns, so a long render draws as
quickly as a short one; a picture that cannot be drawn is reported and leaves the audio files
in place. The same command on the same inputs writes identical files.
Modules may be given as paths or by name (ladder, B-Aleator, contour, vx_smooth), looked up
in --modules folders, $VXHOST_MODULE_PATH, and the modules folder of this build.)";

// Shown only in the help of `run`. It promises rules that Run keeps, such as --rate and --block
// overriding the patch and outputs staying in its folder, so the text and that function must
// change together.
constexpr const char* kRunFooter = R"(A patch file is JSON; paths in it are relative to its folder:
  {
    "sample_rate": 48000, "block_size": 256, "length": "4s",
    "modules": [
      {"name": "noise", "module": "B-Aleator", "inputs": {"Mode": "Continuous"}},
      {"name": "filter", "module": "ladder", "inputs": {
         "Signal": {"from": "noise.Out"},
         "Pitch": {"ramp": [["0s", "2V"], ["4s", "9V"]]},
         "Resonance": "7V", "Filter Tap": "X"}}
    ],
    "outputs": [
      {"file": "filter.wav", "from": "filter.Output"},
      {"file": "product.wav", "from": ["a.Output", "b.Out"]}
    ]
  }
An input is a value or label as on the command line ("5V", 0.3, "rms"), or one of
{"from": "NAME.PIN"}, {"file": "in.wav", "channel": 2}, {"steps": [[TIME, VALUE], ...]},
{"ramp": [[TIME, VALUE], ...]}. A connection or a file may scale and offset what it carries,
as an attenuator and an offset would: {"from": "noise.Out", "scale": 0.4, "offset": "6V"}
gives the ladder a Pitch of 6 V +/- 2 V from B-Aleator's +/-5 V. An output with a list in "from"
writes the product of those outputs, sample by sample. Modules run in dependency order every block, and an output's status
reaches the inputs it feeds at the sample the module reports it; wiring that loops back is
rejected. --rate, --block and --length, when given, override the patch's sample_rate,
block_size and length; without either, 48000 Hz, 256 and the longest input file.
A patch writes its outputs inside its own folder (or --out-dir) only: an absolute path, one
that climbs out with "..", or one that leads out through a symbolic link is refused, and
nothing is written, unless --allow-outside is given.)";

// Options given before the subcommand. The parser writes into the vector and AddLv2Command's
// callback holds a reference to it, so the object has to live in main until the command has
// finished.
struct Global {
    std::vector<std::string> module_dirs;
};

// Splits at the first '=', so the value may contain more of them: "Signal=a=b.wav" gives "Signal"
// and "a=b.wav". An empty name is refused here, while an empty value is passed on for the caller
// to judge. `example` is used only in the message.
std::pair<std::string, std::string> SplitAssignment(const std::string& text,
                                                    const std::string& example) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw Error("argument '" + text + "': expected PIN=VALUE (e.g. " + example + ")");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Any text other than the two PCM names gives 32-bit float. The IsMember check on --format lets
// only three words through, so a new format has to be added there as well as here.
vxhost::SampleFormat ParseFormat(const std::string& text) {
    if (text == "pcm16") return vxhost::SampleFormat::kPcm16;
    if (text == "pcm24") return vxhost::SampleFormat::kPcm24;
    return vxhost::SampleFormat::kFloat32;
}

// A path that ends in '/' gives an empty name.
std::string Basename(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes only the last extension and leaves a leading dot alone: "a.b.so" gives "a.b", and ".so"
// stays ".so".
std::string Stem(const std::string& path) {
    std::string name = Basename(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// ---------------------------------------------------------------------------------------------
// info

const char* DirectionName(int32_t direction) {
    // The number comes from the module file, so an unknown one prints as "?" and does not stop the
    // listing. TypeName handles its codes the same way.
    switch (direction) {
        case DIR_INPUT:
            return "input";
        case DIR_OUTPUT:
            return "output";
        case DIR_PARAMETER:
            return "parameter";
        default:
            return "?";
    }
}

const char* TypeName(int32_t type) {
    switch (type) {
        case DT_FSAMPLE:
            return "audio";
        case DT_LIST:
            return "list";
        case DT_BOOL:
            return "bool";
        case DT_INT:
            return "int";
        case DT_WORD:
            return "word";
        case DT_HOSTVALUE:
            return "host value";
        default:
            return "?";
    }
}

// The text for the "default" column of the plain listing. Outputs have no default, a sample pin's
// default is marked as volts, and a list pin's default is shown by its label.
std::string DefaultText(const vxhost::PinDescription& pin) {
    if (pin.IsOutput() || pin.default_text.empty()) return "";
    if (pin.IsSample()) return pin.default_text + " V";
    if (pin.IsList()) {
        // The default is known as an item's value, so the loop looks up the label that goes with
        // it. If no item has that value, the module's own text is shown instead.
        const int32_t value = pin.DefaultItem();
        for (const vxhost::ListItem& item : pin.items) {
            if (item.value == value) return item.label;
        }
        return pin.default_text;
    }
    return pin.default_text;
}

// What a setting measures and its range, as the module's ports table says: "pitch, 0 .. 10 V".
std::string MeaningText(const vxhost::PinMeaning& meaning) {
    // The chain ends in "volts" for any unit not named before it, so a new unit would be shown as
    // volts until it gets a branch here.
    const char* unit = meaning.unit == vxhost::PinUnit::kPitch          ? "pitch (V, Hz, note)"
                       : meaning.unit == vxhost::PinUnit::kMilliseconds ? "time (1 V = 1 ms)"
                       : meaning.unit == vxhost::PinUnit::kSeconds      ? "time (1 V = 1 s)"
                                                                        : "volts";
    std::ostringstream text;
    // A stream prints 10 as "10", where std::to_string would give "10.000000".
    text << unit << ", " << meaning.minimum << " .. " << meaning.maximum << " V";
    return text.str();
}

// There is no default label, so a compiler can warn when a new unit is not handled. kSamples
// leaves the switch and uses the last return, which also gives callers a string for a value
// outside the enum.
const char* UnitName(vxhost::PinUnit unit) {
    switch (unit) {
        case vxhost::PinUnit::kPitch:
            return "pitch";
        case vxhost::PinUnit::kMilliseconds:
            return "ms";
        case vxhost::PinUnit::kSeconds:
            return "s";
        case vxhost::PinUnit::kVolts:
            return "V";
        case vxhost::PinUnit::kSamples:
            break;
    }
    return "samples";
}

// Loads the module to read its identity and pins, then prints one JSON object or a text table.
// Units and ranges come from the ports table beside the module file, so a pin without an entry
// there is listed without them.
int Info(const std::string& module, bool as_json, const Global& global) {
    const std::string path =
        vxhost::ResolveModulePath(module, ".", vxtool::ModuleDirs(global.module_dirs));
    auto library = vxhost::ModuleLibrary::Load(path);
    const vxhost::ModuleIdentity identity = library->Identity();
    const std::vector<vxhost::PinDescription> pins = library->Pins();
    const vxhost::PinMeanings meanings = vxtool::PinMeaningsBeside(path);
    const bool factory = library->GetGeneration() == vxhost::Generation::kFactory;
    if (as_json) {
        nlohmann::ordered_json out;
        out["file"] = path;
        out["name"] = identity.name;
        out["identifier"] = identity.identifier;
        out["about"] = identity.about;
        out["generation"] = factory ? "factory" : "single-module";
        // Made an array before the loop, so a module without pins gives [] and not null. The
        // "items" of a list pin are set up the same way.
        out["pins"] = nlohmann::ordered_json::array();
        for (const vxhost::PinDescription& pin : pins) {
            nlohmann::ordered_json entry;
            entry["index"] = pin.index;
            entry["name"] = pin.name;
            entry["direction"] = DirectionName(pin.direction);
            entry["type"] = TypeName(pin.data_type);
            // Fields that do not apply are left out and not written as null: an output has no
            // "default", and a pin without a ports table entry has no "unit". A script reading
            // this must test for the key.
            if (!pin.IsOutput()) entry["default"] = pin.default_text;
            if (pin.IsSample() && !pin.IsOutput()) entry["default_sample"] = pin.DefaultSample();
            if (const auto found = meanings.find(pin.name); found != meanings.end()) {
                entry["unit"] = UnitName(found->second.unit);
                entry["minimum_volts"] = found->second.minimum;
                entry["maximum_volts"] = found->second.maximum;
            }
            if (!pin.list_text.empty()) entry["list_text"] = pin.list_text;
            if (pin.IsList()) {
                entry["items"] = nlohmann::ordered_json::array();
                for (const vxhost::ListItem& item : pin.items) {
                    entry["items"].push_back({{"label", item.label}, {"value", item.value}});
                }
            }
            out["pins"].push_back(entry);
        }
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    std::cout << identity.name << "  (" << path << ")\n";
    std::cout << "identifier: " << identity.identifier << "\n";
    std::cout << "generation: " << (factory ? "factory" : "single-module") << "\n";
    std::cout << "about:\n";
    // Split into lines so that each line of a longer text gets the indent.
    std::istringstream about(identity.about);
    for (std::string line; std::getline(about, line);) std::cout << "  " << line << "\n";
    // Starts at the length of the heading "name", so the column fits its heading even when all pin
    // names are shorter.
    size_t width = 4;
    for (const vxhost::PinDescription& pin : pins) width = std::max(width, pin.name.size());
    std::cout << "pins:\n";
    // The widths here must match those of the row format in the loop below, or the headings drift
    // away from their columns.
    std::printf("  %-3s %-*s %-10s %-6s %-10s %s\n", "#", static_cast<int>(width), "name",
                "direction", "type", "default", "items, or unit and range");
    for (const vxhost::PinDescription& pin : pins) {
        // The last column has three sources, and the later ones win: label=value pairs of a list,
        // then the module's own range text for a pin that is no list, then the meaning from the
        // ports table.
        std::string items;
        for (const vxhost::ListItem& item : pin.items) {
            items += (items.empty() ? "" : ", ") + item.label + "=" + std::to_string(item.value);
        }
        if (!pin.IsList() && !pin.list_text.empty()) items = "range " + pin.list_text;
        if (const auto found = meanings.find(pin.name); found != meanings.end()) {
            items = MeaningText(found->second);
        }
        std::printf("  %-3d %-*s %-10s %-6s %-10s %s\n", pin.index, static_cast<int>(width),
                    pin.name.c_str(), DirectionName(pin.direction), TypeName(pin.data_type),
                    DefaultText(pin).c_str(), items.c_str());
    }
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// render / run

struct RenderArguments {
    // `render` and `run` each fill their own copy of this struct. The module, inputs and outputs
    // are set for `render` only, since `run` takes them from the patch.
    std::string module;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    float rate = 48000.0f;
    int32_t block = 256;
    // Kept as typed and parsed later by ParseDuration. When empty, the option for the render stays
    // unset and the longest input file decides.
    std::string length;
    std::string format = "float";
    std::string plot;
    // Taken from the option count after parsing, because the value alone cannot tell `--rate
    // 48000` from no --rate at all. For `run` the same fact is passed to Run as a parameter.
    bool rate_given = false;
    bool resample = false;
    // Optional because 0 is a seed like any other and cannot stand for "not given".
    std::optional<uint32_t> seed;
    bool allow_nonfinite = false;
    std::string out_dir;         // run: where the patch's outputs go (its own folder by default)
    bool allow_outside = false;  // run: let the patch write anywhere
};

// One line for each module output that held NaN or infinity. The files are written as they
// came (nothing is lost), but the command fails unless the user accepts such output.
int ReportNonFinite(const vxhost::RenderResult& result, bool allowed) {
    for (const vxhost::NonFiniteOutput& output : result.nonfinite) {
        // The position is printed as a sample and as a time: sample 24000 at 48000 Hz gives 0.5 s.
        // The line is built first and then sent to stderr as one string.
        std::ostringstream line;
        line << "vxhost: " << (allowed ? "warning" : "error") << ": " << output.module
             << ": output '" << output.output << "' wrote " << output.count << " non-finite sample"
             << (output.count == 1 ? "" : "s") << ", the first at sample " << output.first << " ("
             << static_cast<double>(output.first) / result.sample_rate << " s)";
        if (!allowed) line << "; the files were written (--allow-nonfinite accepts this)";
        std::cerr << line.str() << "\n";
    }
    // The || binds tighter than the ?:, so the test is (no bad output, or allowed). The warnings
    // above are printed in either case.
    return result.nonfinite.empty() || allowed ? 0 : 1;
}

// Renders the patch into a batch of outputs, which take their names together once all are
// complete; then draws the picture, when one is asked for, from the overview the render made
// of its inputs and outputs. A picture that cannot be drawn leaves the audio files in place
// and fails the command. `drop_prefix` is left out of the picture's names. Returns the exit
// code.
int RenderAndPlot(const vxhost::Patch& patch, vxhost::RenderOptions& options,
                  const RenderArguments& args, const std::string& title,
                  const std::string& drop_prefix, const std::string& patch_file = "") {
    vxhost::OutputBatch outputs;
    // Registers the patch file as an input, so an output or picture that would overwrite it is
    // refused.
    if (!patch_file.empty()) outputs.AddInput(patch_file, "the patch file");
    // The picture is declared first, so the render's inputs are checked against it too.
    vxhost::PendingFile* picture = args.plot.empty() ? nullptr : &outputs.Add(args.plot, "--plot");
    // Filled by the render and read by DrawRenderPicture after it, so it must outlive both calls.
    // It is handed over only when a picture is wanted.
    vxhost::WaveOverview overview;
    if (picture != nullptr) options.overview = &overview;
    // From here on the caller's `options` points to locals of this function, so it must not be
    // used for another render after the return.
    options.outputs = &outputs;
    options.note = vxtool::Note;
    vxtool::ShowProgress(options, "rendering");
    const vxhost::RenderResult result = vxhost::RenderPatch(patch, options);
    vxtool::EndProgressLine();
    if (picture != nullptr) {
        // The picture has not been drawn yet. The audio files take their names without it, and it
        // gets a Commit of its own below.
        outputs.CommitExcept(*picture);
    } else {
        outputs.Commit();
    }
    // Printed after the commit, so "wrote" is never said of a file that still has its temporary
    // name.
    for (const std::string& path : result.written) {
        std::cout << "wrote " << path << " (" << result.frames << " samples at "
                  << result.sample_rate << " Hz"
                  << (result.channels > 1 ? ", " + std::to_string(result.channels) + " channels"
                                          : "")
                  << ")\n";
    }
    // The report that follows goes to stderr. Flushing first keeps the two in order when they end
    // up in the same log.
    std::cout.flush();
    // The status is kept until the end, so non-finite samples do not stop the picture from being
    // drawn. If drawing throws, main returns 1 in any case.
    const int status = ReportNonFinite(result, args.allow_nonfinite);
    if (picture != nullptr) {
        try {
            vxtool::DrawRenderPicture(*picture, title, overview, drop_prefix);
            // Comes after the drawing is done, so a failed drawing does not put an unfinished file
            // at the --plot path.
            picture->Commit();
        } catch (const Error& error) {
            throw Error(std::string(error.what()) + " (the audio files are written)");
        }
        std::cout << "wrote " << args.plot << "\n";
    }
    return status;
}

// Builds a patch with a single node from the arguments and sends it down the same path as a patch
// file. The arguments are checked against the module's pins first, so a misspelt output is refused
// before anything is rendered.
int Render(const RenderArguments& args, const Global& global) {
    // Installed before the module is loaded, so a crash while loading is reported too, as one
    // outside a process call.
    vxtool::ReportModuleCrashes();
    const std::vector<std::string> dirs = vxtool::ModuleDirs(global.module_dirs);
    const std::string path = vxhost::ResolveModulePath(args.module, ".", dirs);
    // The module is loaded here just for its pin list. The handle lasts for this statement only,
    // and `pins` is kept for the checks on -o.
    const std::vector<vxhost::PinDescription> pins = vxhost::ModuleLibrary::Load(path)->Pins();

    vxhost::Patch patch;
    patch.base_dir = ".";
    vxhost::PatchModule node;
    node.name = Stem(path);
    // For my.filter.so the stem is "my.filter" and the node becomes "my_filter", so that
    // "my_filter.Output" splits into node and pin as meant.
    std::replace(node.name.begin(), node.name.end(), '.',
                 '_');  // "NAME.PIN" splits at the first dot
    // The resolved path is what gets loaded, while `origin` keeps the name the user typed.
    node.module = path;
    node.origin = args.module;
    for (const std::string& text : args.inputs) {
        const auto [pin, source] =
            SplitAssignment(text, "Pitch=5V, Signal=in.wav, \"Filter Tap=X\"");
        vxhost::PatchInput input;
        input.pin = pin;
        // Set before the parsing below, because the catch block puts it in front of the message.
        // The parser sees only the text after '=' and could not name the argument itself.
        input.origin = "argument '" + text + "'";
        try {
            input.source = vxhost::ParseSourceText(source);
        } catch (const Error& error) {
            throw Error(input.origin + ": " + error.what());
        }
        node.inputs.push_back(std::move(input));
    }
    // Copied and not moved, since node.name is still needed below for the sinks and for the
    // picture's title prefix.
    patch.nodes.push_back(node);

    std::vector<std::string> audio_outputs;
    // Only sample outputs can be written to an audio file. The list serves the check for a single
    // output and the suggestions in the error messages.
    for (const vxhost::PinDescription& pin : pins) {
        if (pin.IsOutput() && pin.IsSample()) audio_outputs.push_back(pin.name);
    }
    std::string output_list;
    for (const std::string& name : audio_outputs)
        output_list += (output_list.empty() ? "" : ", ") + name;
    if (args.outputs.empty()) {
        throw Error("nothing to write: give -o FILE.wav (outputs of " + args.module + ": " +
                    output_list + ")");
    }
    // Accepts two forms: PIN=FILE, and a bare FILE when the module has just one audio output.
    for (const std::string& text : args.outputs) {
        vxhost::PatchOutput sink;
        sink.origin = "output '" + text + "'";
        const size_t equals = text.find('=');
        // Stays at -1 when there is no '='. A negative number after the lookup means that the text
        // in front of '=' names no pin.
        int32_t pin = -1;
        if (equals != std::string::npos) pin = vxhost::FindPinByName(pins, text.substr(0, equals));
        // PIN=FILE with a name that is no output is a misspelt pin far more often than a file
        // named with '=' (which ./ in front still writes).
        const bool looks_like_pin =
            equals != std::string::npos && text.substr(0, equals).find('/') == std::string::npos;
        // The name of an input pin is refused here just like an unknown name. The index is used
        // only when `pin` is not negative, because the || stops at the first true test.
        if (looks_like_pin && (pin < 0 || !pins[static_cast<size_t>(pin)].IsOutput())) {
            throw Error(sink.origin + ": " + args.module + " has no output named '" +
                        text.substr(0, equals) + "' (" +
                        vxhost::text::DidYouMean(text.substr(0, equals), audio_outputs) +
                        "outputs: " + output_list + "; ./" + text + " names a file)");
        }
        if (pin >= 0) {
            sink.from.push_back(node.name + "." + text.substr(0, equals));
            sink.path = text.substr(equals + 1);
        } else if (audio_outputs.size() == 1) {
            // With a single audio output there is no doubt which one is meant, so the whole text
            // is taken as the file name.
            sink.from.push_back(node.name + "." + audio_outputs[0]);
            sink.path = text;
        } else {
            throw Error(sink.origin + ": " + args.module + " has several outputs (" + output_list +
                        "); write -o PIN=FILE.wav");
        }
        patch.sinks.push_back(sink);
    }

    vxhost::RenderOptions options;
    options.sample_rate = args.rate;
    // Without --rate the input files decide, and options.sample_rate is what remains when there
    // are none.
    options.rate_from_inputs = !args.rate_given;
    options.resample = args.resample;
    options.seed = args.seed;
    // Lets an N-channel input file run the module once per channel into N-channel outputs. Run
    // does not set this option.
    options.split_channels = true;
    options.block_size = args.block;
    if (!args.length.empty()) options.length = vxhost::ParseDuration(args.length);
    options.format = ParseFormat(args.format);
    options.module_dirs = dirs;
    options.pin_meanings = vxtool::PinMeaningsBeside;
    // With one module, a prefix like "ladder." says nothing new in the picture, so it is passed as
    // the part to leave out: "ladder.Output" is labelled "Output".
    return RenderAndPlot(patch, options, args, Basename(args.module), node.name + ".");
}

// Renders a patch file, with the command line overriding parts of it. The two flags tell an option
// that was typed from a default in `args`, so the patch's own rate and block size are replaced
// only on request.
int Run(const std::string& patch_path, const RenderArguments& args, bool rate_given,
        bool block_given, const Global& global) {
    vxtool::ReportModuleCrashes();
    vxhost::Patch patch = vxhost::LoadPatchFile(patch_path);
    if (rate_given) patch.sample_rate = args.rate;
    if (block_given) patch.block_size = args.block;
    // Checked before the output batch exists, so a patch without outputs fails without running its
    // modules.
    if (patch.sinks.empty()) throw Error("patch '" + patch_path + "': no \"outputs\" to write");
    // A patch is data: what it names is written inside its folder (or --out-dir) only.
    if (!args.allow_outside) vxhost::ConfineOutputs(patch, args.out_dir);
    // A --rate does not go in here as it does in Render. It reaches the render through
    // patch.sample_rate, set above, and --block likewise through patch.block_size.
    vxhost::RenderOptions options;
    options.rate_from_inputs = true;
    options.resample = args.resample;
    options.seed = args.seed;
    if (!args.length.empty()) options.length = vxhost::ParseDuration(args.length);
    options.format = ParseFormat(args.format);
    options.module_dirs = vxtool::ModuleDirs(global.module_dirs);
    options.pin_meanings = vxtool::PinMeaningsBeside;
    // No prefix is dropped, because a patch may have several modules and their names tell the
    // signals apart. The patch's path goes along so that no output can replace it.
    return RenderAndPlot(patch, options, args, Basename(patch_path), "", patch_path);
}

// ---------------------------------------------------------------------------------------------
// response

struct ResponseArguments {
    std::string module;
    std::vector<std::string> settings;
    // One PIN with values separated by commas, each giving a curve of its own. Empty means a
    // single curve from the --set values.
    std::string each;
    std::string png;
    // When empty, the data file takes the picture's name with .csv in place of .png.
    std::string csv;
    std::string input;
    std::string output;
    float rate = 48000.0f;
    // At 48 kHz this is about 0.34 s.
    int32_t length = 16384;
    float level = 0.1f;
};

// Measures one curve for each --each value, or a single one, with the --set values applied to all.
// It then writes the table, draws the picture from that table and gives both files their names
// together.
int Response(const ResponseArguments& args, const Global& global) {
    std::vector<vxhost::PatchInput> settings;
    for (const std::string& text : args.settings) {
        const auto [pin, value] = SplitAssignment(text, "Pitch=6V, \"Filter Tap=4\"");
        vxhost::PatchInput input;
        input.pin = pin;
        input.origin = "--set '" + text + "'";
        input.source = vxhost::ParseSourceText(value);
        settings.push_back(input);
    }
    std::vector<std::string> labels;
    std::string each_pin;
    if (!args.each.empty()) {
        const auto [pin, list] = SplitAssignment(args.each, "\"Filter Tap=2,3,4,5,X\"");
        each_pin = pin;
        // Splits at commas and drops empty pieces, so "2,,4," gives the values 2 and 4. Spaces are
        // kept as part of a value, and a value cannot contain a comma itself.
        std::stringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
            if (!item.empty()) labels.push_back(item);
        }
        // Reached by an argument like "Pitch=" or "Pitch=,,". Without this check the command would
        // measure nothing and still write its files.
        if (labels.empty()) throw Error("--each '" + args.each + "': no values after '='");
    } else {
        // Only a column name for the single curve. It is never parsed as a value, because each_pin
        // is empty in this case.
        labels.push_back("magnitude");
    }
    // At least five characters means one in front of ".png", and the size test comes first so that
    // the subtraction cannot wrap below zero. The comparison is exact, so "A.PNG" is refused.
    if (args.png.size() < 5 || args.png.substr(args.png.size() - 4) != ".png") {
        throw Error("-o '" + args.png + "': the picture is written as PNG; name it FILE.png");
    }
    // "sweep.png" gives "sweep.csv". The check above guarantees that there are four characters to
    // cut off.
    const std::string csv_path =
        args.csv.empty() ? args.png.substr(0, args.png.size() - 4) + ".csv" : args.csv;
    // Both files are staged up front: a clash between them is refused before any work.
    vxhost::OutputBatch outputs;
    const vxhost::PendingFile& picture = outputs.Add(args.png, "-o");
    const vxhost::PendingFile& csv = outputs.Add(csv_path, "--csv");

    vxhost::ResponseOptions options;
    options.sample_rate = args.rate;
    options.length = args.length;
    options.level = args.level;
    options.input_pin = args.input;
    options.output_pin = args.output;
    options.module_dirs = vxtool::ModuleDirs(global.module_dirs);
    options.pin_meanings = vxtool::PinMeaningsBeside;
    std::vector<vxhost::ResponseCurve> curves;
    for (const std::string& label : labels) {
        // A fresh copy for each curve. Adding to `settings` itself would pile up the values of the
        // earlier curves.
        std::vector<vxhost::PatchInput> these = settings;
        if (!each_pin.empty()) {
            vxhost::PatchInput input;
            input.pin = each_pin;
            input.origin = "--each '" + args.each + "'";
            input.source = vxhost::ParseSourceText(label);
            these.push_back(input);
        }
        // Takes the module as the user typed it; the folders to search are in `options`.
        curves.push_back(vxhost::MeasureResponse(args.module, these, options));
    }
    std::vector<std::string> columns;
    for (const std::string& label : labels) {
        // With --each the columns are named like "Filter Tap 2", otherwise just "magnitude". They
        // are built in the order of `labels`, so columns[i] belongs to curves[i].
        columns.push_back(each_pin.empty() ? label : each_pin + " " + label);
    }
    vxtool::WriteTextFile(csv, vxtool::ResponseCsv(columns, curves));
    // The table still has its temporary name at this point, so the plot is given that path. The
    // final name exists only after the commit below.
    vxtool::RunPlot("response", picture, Basename(args.module) + " magnitude response",
                    {csv.TemporaryPath()});
    // Both files are complete by now. An exception before this line leaves neither of them under
    // its final name.
    outputs.Commit();
    // Where the response peaks: a delay (a window, a preroll) shows here, not in magnitudes.
    for (size_t i = 0; i < curves.size(); ++i) {
        // A delay of 240 samples at 48000 Hz prints as 5.000 ms.
        std::printf("%s: the impulse response peaks %d samples (%.3f ms) after the impulse\n",
                    columns[i].c_str(), curves[i].peak_delay,
                    1000.0 * curves[i].peak_delay / static_cast<double>(args.rate));
    }
    std::cout << "wrote " << csv_path << "\nwrote " << args.png << "\n";
    return 0;
}

}  // namespace

// Declares the options, parses once and then dispatches. CLI11 writes into the bound variables
// during parse, so they are locals of main that live through both stages.
int main(int argc, char** argv) {
    CLI::App app{"vxhost: inspect, render and demonstrate Voxhall modules without the host"};
    app.footer(kFooter);
    // Exactly one subcommand is needed. A bare `vxhost` is therefore a parse error and ends with
    // exit code 2.
    app.require_subcommand(1);
    Global global;
    app.add_option("--modules", global.module_dirs, "Folder to look for modules in (repeatable)");

    bool as_json = false;
    std::string info_module;
    CLI::App* info =
        app.add_subcommand("info", "Name, identifier, about text and pins of a module");
    info->add_option("MODULE", info_module, "Module file or name")->required();
    info->add_flag("--json", as_json, "Print as JSON");

    RenderArguments render_args;
    CLI::App* render = app.add_subcommand("render", "Run one module over inputs into WAV files");
    render->add_option("MODULE", render_args.module, "Module file or name")->required();
    render->add_option("INPUTS", render_args.inputs, "PIN=SOURCE for each input to feed");
    render->add_option("-o,--output", render_args.outputs,
                       "[PIN=]FILE.wav for an output (PIN may be left out for one-output modules)");
    // The options that `render` and `run` share are added in one loop over this list. `render` has
    // to stay first, because the loop picks the struct to fill by index.
    std::vector<CLI::App*> renderers{render};

    std::string patch_path;
    RenderArguments run_args;
    CLI::App* run = app.add_subcommand("run", "Run a patch file (JSON) of wired modules");
    run->add_option("PATCH", patch_path, "Patch file")->required();
    run->footer(kRunFooter);
    run->add_option("--out-dir", run_args.out_dir,
                    "Write the patch's outputs in this folder (default: the patch's folder)");
    run->add_flag("--allow-outside", run_args.allow_outside,
                  "Let the patch write outside that folder (absolute paths, \"..\")");
    renderers.push_back(run);
    // Files hold whole numbers of Hz: a fraction would be reported, resampled to and written
    // as three different rates.
    const CLI::Validator whole_hz(
        [](const std::string& text) -> std::string {
            // An empty string means the value passes: 44100 and 44100.0 do, 44100.5 does not. Text
            // that strtod cannot read counts as 0 and passes too; the Range check on the same
            // options refuses it.
            const double rate = std::strtod(text.c_str(), nullptr);
            return rate == std::floor(rate) ? "" : "a sample rate is a whole number of Hz";
        },
        "whole Hz");
    for (size_t i = 0; i < renderers.size(); ++i) {
        // A reference, so the options bind to the struct in main and not to a copy that would be
        // gone before parsing. Index 0 is `render`.
        RenderArguments& a = i == 0 ? render_args : run_args;
        renderers[i]
            ->add_option("-r,--rate", a.rate,
                         "Sample rate in Hz (default: the input files' rate, else 48000)")
            ->check(CLI::Range(1000.0, 768000.0))
            ->check(whole_hz);
        renderers[i]
            ->add_option("-b,--block", a.block, "Block size in samples (default 256)")
            ->check(CLI::Range(1, 65536));
        renderers[i]->add_option("-l,--length", a.length,
                                 "Length: 2s, 250ms, or 96000smp in samples (default: the "
                                 "longest input file)");
        // This check is what lets ParseFormat treat any other word as float without hiding a
        // typing mistake.
        renderers[i]
            ->add_option("--format", a.format, "float (default), pcm24 or pcm16")
            ->check(CLI::IsMember({"float", "pcm24", "pcm16"}));
        renderers[i]->add_option("--plot", a.plot,
                                 "Also draw every changing input and every output (all "
                                 "channels) into this PNG file, once the audio files are in "
                                 "place (a picture that fails leaves them and fails the "
                                 "command)");
        renderers[i]->add_flag("--resample", a.resample,
                               "Convert input files at another sample rate to the render's");
        renderers[i]->add_option("--seed", a.seed,
                                 "Seed the generator of modules that draw from a shared one "
                                 "(B-Aleator), as the LV2 plug-in with that seed in its state "
                                 "does; the n-th module opened gets SEED + n");
        renderers[i]->add_flag("--allow-nonfinite", a.allow_nonfinite,
                               "Succeed even when a module outputs NaN or infinity (it is "
                               "reported either way, and the files are written)");
    }

    std::string demo_dir = "vxhost-demo";
    CLI::App* demo = app.add_subcommand(
        "demo", "Render the built-in example patches of all four modules, with pictures");
    demo->add_option("DIR", demo_dir, "Folder to write into (default vxhost-demo)");

    ResponseArguments response_args;
    CLI::App* response = app.add_subcommand(
        "response", "Magnitude response of a filter module (impulse measurement), PNG and CSV");
    response->add_option("MODULE", response_args.module, "Module file or name")->required();
    response->add_option("--set", response_args.settings, "PIN=VALUE setting (repeatable)");
    response->add_option("--each", response_args.each,
                         "PIN=A,B,..: one curve per value, e.g. \"Filter Tap=2,3,4,5,X\"");
    response->add_option("-o,--output", response_args.png, "Picture to write (FILE.png)")
        ->required();
    response->add_option("--csv", response_args.csv,
                         "Data file (default: the picture's name "
                         "with .csv)");
    response->add_option("--in", response_args.input,
                         "Input pin for the impulse (default: "
                         "the first audio input)");
    response->add_option("--out", response_args.output,
                         "Output pin to measure (default: the "
                         "first audio output)");
    response->add_option("-r,--rate", response_args.rate, "Sample rate in Hz (default 48000)")
        ->check(CLI::Range(1000.0, 768000.0))
        ->check(whole_hz);
    // The upper limit, 4194304 samples, is about 87 s at 48 kHz.
    response
        ->add_option("-n,--length", response_args.length,
                     "Impulse response length in samples (default 16384)")
        ->check(CLI::Range(16, 1 << 22));
    response->add_option("--level", response_args.level,
                         "Impulse height in sample units (default 0.1, that is 1 V)");

    // Subcommands that live in files of their own.
    const vxtool::Subcommand added[] = {
        vxtool::AddValidateCommand(app, global.module_dirs),
        vxtool::AddNewCommand(app),
        vxtool::AddLv2Command(app, global.module_dirs),
    };

    // Kept apart from the running of the command, so that a wrong command line gives 2 and a
    // failed command 1. Help requests arrive as exceptions as well. They derive from ParseError,
    // so they must be caught before it, or asking for help would be reported as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vxhost: error: " << e.what() << " (see vxhost --help)\n";
        return 2;
    }

    vxtool::StopOnInterrupt();
    try {
        // An App converts to true when its subcommand was given on the command line.
        if (*info) return Info(info_module, as_json, global);
        if (*render) {
            // Can be asked only after parsing, since it counts how often the option was given.
            render_args.rate_given = render->count("--rate") > 0;
            return Render(render_args, global);
        }
        if (*run) {
            return Run(patch_path, run_args, run->count("--rate") > 0, run->count("--block") > 0,
                       global);
        }
        if (*demo) return vxtool::RunDemo(demo_dir, vxtool::ModuleDirs(global.module_dirs));
        if (*response) return Response(response_args, global);
        // These subcommands keep their own arguments inside the callback, so main needs to know
        // nothing more than whether they were chosen.
        for (const vxtool::Subcommand& command : added) {
            if (*command.app) return command.run();
        }
    } catch (const std::exception& e) {
        // RenderAndPlot ends the progress line only when the render returns. After an exception it
        // may still be open, and the error would be appended to it.
        vxtool::EndProgressLine();
        std::cerr << "vxhost: error: " << e.what() << "\n";
        return 1;
    }
    // Not expected after require_subcommand(1). A subcommand that is declared but has no branch
    // above ends here with a failure code.
    return 1;
}
