// `vxhost demo`: built-in example patches that show each module doing what it is for. Each
// patch is also written out as JSON beside its results, so it can be re-run and edited with
// `vxhost run`.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>

#include "PinMeanings.h"
#include "Tool.h"
#include "vxhost/Patch.h"
#include "vxhost/Render.h"

namespace vxtool {

namespace {

using vxhost::Error;
using Json = nlohmann::ordered_json;

// Renders four built-in examples at the shared rate kRate, draws a picture for each and prints a
// table of the files. RunDemo first resolves each module the examples name, so nothing is created
// on disk when one cannot be found. Each example function then writes into the staging folder of a
// DemoFolder and appends one Row per file. DemoFolder::Commit moves exactly the files those rows
// name into the user's folder, and the table is printed from the same rows. A file written without
// a row would therefore stay behind in staging.
constexpr float kRate = 48000.0f;

// A line of the printed table that is also an order to Commit: `file` is a bare name inside the
// staging folder and must match a file the example wrote, because a failed rename throws.
struct Row {
    std::string example;
    std::string file;
    std::string what;
};

// Ties an example's name to the modules it needs and the function that makes its files. RunDemo
// checks `modules` before the first `make` runs. A module used by the function but missing from
// this list would only be noticed during rendering, after earlier examples have done their work.
struct Example {
    std::string name;
    std::vector<std::string> modules;  // needed module names
    // Called with the staging folder as `dir`, not the folder the user gave. `rows` is one vector
    // shared by the examples, and they append to it.
    std::function<void(const std::string& dir, const std::vector<std::string>& module_dirs,
                       std::vector<Row>& rows)>
        make;
};

std::string PathIn(const std::string& dir, const std::string& file) { return dir + "/" + file; }

// Writes the patch as NAME.json and then renders that file rather than the JSON in memory. The
// patch left for the user has thus been through the same loader as `vxhost run`, and relative
// names in it, such as denoise-input.wav, are looked up beside it.
void RenderExample(const std::string& dir, const std::string& name, const Json& patch,
                   const std::vector<std::string>& module_dirs) {
    const std::string path = PathIn(dir, name + ".json");
    WriteTextFile(path, patch.dump(2) + "\n");
    vxhost::RenderOptions options;
    options.module_dirs = module_dirs;
    // Gives the render the pin units from each module's ports table, as `render` and `run` do, so
    // the values in a patch mean the same here as when it is re-run.
    options.pin_meanings = vxtool::PinMeaningsBeside;
    ShowProgress(options, name);
    vxhost::RenderPatch(vxhost::LoadPatchFile(path), options);
    EndProgressLine();
}

// ordered_json keeps the keys in the order given here, so the written patch reads name, module,
// inputs.
Json Module(const std::string& name, const std::string& module, Json inputs) {
    return Json{{"name", name}, {"module", module}, {"inputs", std::move(inputs)}};
}

// `from` is one "NAME.PIN" string or an array of them. With an array the file holds the product of
// those outputs, which Denoise uses.
Json Output(const std::string& file, Json from) {
    return Json{{"file", file}, {"from", std::move(from)}};
}

// Noise through a resonant low-pass whose pitch sweeps up over six seconds.
void FilterSweep(const std::string& dir, const std::vector<std::string>& module_dirs,
                 std::vector<Row>& rows) {
    Json patch;
    patch["sample_rate"] = kRate;
    patch["block_size"] = 256;
    // The length equals the time of the ramp's last point, so the sweep ends with the render. At
    // one volt per octave and 5 V = 440 Hz, the pitch climbs from 2 V (55 Hz) to 9.5 V (about 9956
    // Hz), which is 1.25 octaves a second.
    patch["length"] = "6s";
    // The ramp's points need Json::array spelt out. nlohmann takes a brace list made only of pairs
    // that start with a string as an object, so the two points would otherwise become {"0s": "2V",
    // "6s": "9.5V"}.
    patch["modules"] = Json::array({
        Module("noise", "B-Aleator", {{"Mode", "Continuous"}}),
        Module("filter", "ladder",
               {{"Signal", {{"from", "noise.Out"}}},
                {"Pitch",
                 {{"ramp", Json::array({Json::array({"0s", "2V"}), Json::array({"6s", "9.5V"})})}}},
                {"Resonance", "8V"}}),
    });
    patch["outputs"] = Json::array({Output("filter-sweep-noise.wav", "noise.Out"),
                                    Output("filter-sweep.wav", "filter.Output")});
    RenderExample(dir, "filter-sweep", patch, module_dirs);
    // The plot is given the paths of files the render has just written, so it has to come after
    // RenderExample.
    RunPlot("sweep", PathIn(dir, "filter-sweep.png"),
            "B-Aleator noise through TQ LP Filter 3: Pitch 2 V -> 9.5 V, Resonance 8 V",
            {PathIn(dir, "filter-sweep-noise.wav"), PathIn(dir, "filter-sweep.wav")});
    rows.push_back({"filter-sweep", "filter-sweep-noise.wav", "B-Aleator continuous noise"});
    rows.push_back({"filter-sweep", "filter-sweep.wav",
                    "that noise through the ladder, pitch swept 2 V to 9.5 V"});
    rows.push_back({"filter-sweep", "filter-sweep.png", "waveforms and spectrogram"});
    // RenderExample chose this file name from the example's name, so the two strings must stay in
    // step for Commit to find it.
    rows.push_back({"filter-sweep", "filter-sweep.json", "the patch (vxhost run)"});
}

// Gated noise as sample-and-hold, smoothed into glides. The gate drops for one sample in each
// period, which makes the random source pick a new value; the smoother's segments (103
// samples at 0.1 V and 48 kHz) fit the period three times, so it never looks at the dropped
// sample itself.
void Glides(const std::string& dir, const std::vector<std::string>& module_dirs,
            std::vector<Row>& rows) {
    // Three segments of 103 samples, about 6.4 ms at 48 kHz. A change to the smooth rate or to
    // kRate needs a new value here.
    constexpr int kPeriod = 309;
    // Counted from the start of a period, the segment edges lie at 0, 103 and 206. The drop at 150
    // falls well inside the second segment, away from both of its edges.
    constexpr int kDrop = 150;
    // The gate is high from the first sample; the pairs added below pull it low for one sample at
    // a time.
    Json gate = Json::array({Json::array({0, "10V"})});
    // Only whole periods get a drop. In 12000 samples that makes 38 of them, the last starting at
    // 11433, and the remaining 258 samples hold the last value.
    for (int start = 0; start + kPeriod <= 12000; start += kPeriod) {
        // For start = 309 the two steps are 459smp at 0 V and 460smp at 10 V. Times in samples
        // keep the drop exactly one sample wide, which a rounded time in milliseconds might not.
        gate.push_back(Json::array({std::to_string(start + kDrop) + "smp", "0V"}));
        gate.push_back(Json::array({std::to_string(start + kDrop + 1) + "smp", "10V"}));
    }
    Json patch;
    patch["sample_rate"] = kRate;
    patch["block_size"] = 256;
    patch["length"] = "12000smp";
    patch["modules"] = Json::array({
        Module("noise", "B-Aleator", {{"Mode", "Gated"}, {"Gate", {{"steps", gate}}}}),
        Module("smooth", "vx_smooth",
               {{"Input", {{"from", "noise.Out"}}}, {"Smooth Rate", "0.1V"}}),
    });
    patch["outputs"] = Json::array(
        {Output("glides-held.wav", "noise.Out"), Output("glides.wav", "smooth.Output")});
    RenderExample(dir, "glides", patch, module_dirs);
    // The picture covers 0 to 0.05 s, that is 2400 samples or nearly eight gate periods, so single
    // steps and glides can be told apart.
    RunPlot("waves", PathIn(dir, "glides.png"),
            "B-Aleator gated sample-and-hold, smoothed by B-Smooth (Smooth Rate 0.1 V)",
            {"0", "0.05", "held (B-Aleator Out)=" + PathIn(dir, "glides-held.wav"),
             "+glides (B-Smooth Output)=" + PathIn(dir, "glides.wav")});
    rows.push_back({"glides", "glides-held.wav", "B-Aleator gated: a new held value per gate"});
    rows.push_back({"glides", "glides.wav", "those values smoothed into glides by B-Smooth"});
    rows.push_back({"glides", "glides.png", "held values and glides over the first 50 ms"});
    rows.push_back({"glides", "glides.json", "the patch (vxhost run)"});
}

// Tone bursts over a quiet hiss, the input of the de-noising example.
std::vector<float> BurstsOverHiss() {
    std::vector<float> samples(static_cast<size_t>(2 * kRate));
    // A fixed start value makes the hiss, and so the input file, the same on every run.
    uint32_t state = 12345u;
    const double bursts[][2] = {{0.15, 220.0}, {0.75, 330.0}, {1.3, 440.0}};
    for (size_t i = 0; i < samples.size(); ++i) {
        // The generator relies on uint32_t wrapping modulo 2^32. A wider type would give other
        // numbers and break the scaling in the next line.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to but not including 1. Shifted
        // and scaled, the hiss stays within +/-0.006. The lowest eight bits are dropped because
        // they are the least random in a generator of this kind.
        const double hiss = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.012;
        const double t = static_cast<double>(i) / kRate;
        double tone = 0.0;
        for (const auto& burst : bursts) {
            const double local = t - burst[0];
            // A burst is silent before its start and is not cut off afterwards, so its tail adds
            // to the bursts that follow.
            if (local < 0.0) continue;
            // A linear rise over 5 ms times a decay with an 80 ms time constant. At 2.5 ms this
            // gives 0.5 * exp(-0.03125), about 0.48. When the second burst starts, 0.6 s after the
            // first, the first has decayed to exp(-7.5), about 0.0006, far below the hiss once
            // scaled by 0.4.
            const double envelope = std::min(local / 0.005, 1.0) * std::exp(-local / 0.08);
            // The phase counts from the burst's own start, so each tone begins at zero and sets in
            // without a click.
            tone += 0.4 * envelope * std::sin(2.0 * std::numbers::pi * burst[1] * local);
        }
        samples[i] = static_cast<float>(tone + hiss);
    }
    return samples;
}

// The envelope follower as a noise gate: its trapezoid times its preroll is the input without
// the hiss between the bursts.
void Denoise(const std::string& dir, const std::vector<std::string>& module_dirs,
             std::vector<Row>& rows) {
    // The patch names this file without a folder, so it must lie beside denoise.json and be
    // complete before the render starts.
    vxhost::WriteWavFile(PathIn(dir, "denoise-input.wav"), BurstsOverHiss(), kRate);
    // No length is set, so the render lasts as long as its input file: 2 s, or 96000 samples.
    Json patch;
    patch["sample_rate"] = kRate;
    patch["block_size"] = 256;
    patch["modules"] = Json::array({
        Module("gate", "contour",
               {{"In", {{"file", "denoise-input.wav"}}},
                {"Denoise", "0.1V"},
                {"Width ms", "5V"},
                {"Nopump ms", "5V"},
                {"Math", "rms"},
                {"Mode", "trapezoid"}}),
    });
    // The third output multiplies the other two sample by sample. It uses the preroll and not the
    // raw input because the preroll is delayed through the window, as the gate is, so the two line
    // up.
    patch["outputs"] = Json::array(
        {Output("denoise-gate.wav", "gate.Output"), Output("denoise-preroll.wav", "gate.Preroll"),
         Output("denoised.wav", Json::array({"gate.Output", "gate.Preroll"}))});
    RenderExample(dir, "denoise", patch, module_dirs);
    RunPlot("waves", PathIn(dir, "denoise.png"),
            "Contoura2 as a noise gate: trapezoid (RMS, width 5 ms, hold 50 ms) times preroll",
            {"0", "0", "input=" + PathIn(dir, "denoise-input.wav"),
             "trapezoid gate=" + PathIn(dir, "denoise-gate.wav"),
             "preroll=" + PathIn(dir, "denoise-preroll.wav"),
             "+gate x preroll=" + PathIn(dir, "denoised.wav")});
    rows.push_back(
        {"denoise", "denoise-input.wav", "tone bursts over a quiet hiss (made by the demo)"});
    rows.push_back({"denoise", "denoise-gate.wav", "Contoura2 trapezoid gate (RMS, 5 ms window)"});
    rows.push_back({"denoise", "denoise-preroll.wav", "the input delayed through the window"});
    rows.push_back({"denoise", "denoised.wav", "gate times preroll: the bursts without the hiss"});
    rows.push_back({"denoise", "denoise.png", "input, gate, preroll and de-noised signal"});
    rows.push_back({"denoise", "denoise.json", "the patch (vxhost run)"});
}

// The ladder's five output taps, measured with an impulse.
void LadderTaps(const std::string& dir, const std::vector<std::string>& module_dirs,
                std::vector<Row>& rows) {
    // Kept as text because these are labels of a list pin, and one of them is a letter.
    const std::vector<std::string> taps{"2", "3", "4", "5", "X"};
    // This example has no patch: it goes through MeasureResponse directly, so it leaves a CSV
    // instead of a JSON file. The options are the same for each tap and only the settings change.
    vxhost::ResponseOptions options;
    options.sample_rate = kRate;
    options.module_dirs = module_dirs;
    options.pin_meanings = vxtool::PinMeaningsBeside;
    std::vector<vxhost::ResponseCurve> curves;
    std::vector<std::string> labels;
    for (const std::string& tap : taps) {
        std::vector<vxhost::PatchInput> settings;
        for (const auto& [pin, value] : std::vector<std::pair<std::string, std::string>>{
                 {"Pitch", "6V"}, {"Resonance", "6V"}, {"Q Tap", "4"}, {"Filter Tap", tap}}) {
            vxhost::PatchInput input;
            input.pin = pin;
            input.source = vxhost::ParseSourceText(value);
            settings.push_back(input);
        }
        // Curve and label are added in the same pass, so the same index means the same tap in both
        // vectors when ResponseCsv gets them.
        curves.push_back(vxhost::MeasureResponse("ladder", settings, options));
        labels.push_back("Filter Tap " + tap);
        const std::string wav = "ladder-tap-" + tap + ".wav";
        vxhost::WriteWavFile(PathIn(dir, wav), curves.back().impulse_response, kRate);
        rows.push_back({"ladder-taps", wav, "impulse response, Filter Tap " + tap});
    }
    // One table holds all five curves. It is written before RunPlot, which gets only this file's
    // path.
    WriteTextFile(PathIn(dir, "ladder-taps.csv"), ResponseCsv(labels, curves));
    RunPlot("response", PathIn(dir, "ladder-taps.png"),
            "TQ LP Filter 3: the five filter taps (Pitch 6 V, Resonance 6 V, Q Tap 4)",
            {PathIn(dir, "ladder-taps.csv")});
    rows.push_back({"ladder-taps", "ladder-taps.csv", "magnitude responses (dB) of the five taps"});
    rows.push_back({"ladder-taps", "ladder-taps.png", "those responses drawn"});
}

// The demo's folder, with its missing parents, and a staging folder inside it that holds the
// files until every example is complete; then they move into place together. Dropped before
// that, it removes the staging folder and the folders it made.
class DemoFolder {
public:
    // The order matters: the marker makes `dir` and its parents, and mkdtemp needs that folder to
    // exist. If mkdtemp fails, this class's destructor does not run, but the finished member
    // m_marker is still destroyed and cleans up after itself.
    explicit DemoFolder(const std::string& dir) : m_dir(dir) {
        // Made with the folders on the way, by staging a marker file in it.
        m_marker = std::make_unique<vxhost::PendingFile>(dir + "/.vxhost-demo");
        // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
        // real name. Staging inside `dir` keeps both ends of the later renames on one file system,
        // which rename requires.
        std::string pattern = dir + "/.vxhost-demo-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw Error("cannot write into '" + dir + "': " + std::strerror(errno));
        }
        // Set only once the folder exists, so a non-empty m_staging means there is something to
        // remove.
        m_staging = pattern;
    }
    // Does nothing to the staging folder after a finished Commit, which clears m_staging.
    // Otherwise staging is removed first and m_marker is destroyed after this body, when the
    // folders it made can be empty again. The error_code form keeps a failed removal from throwing
    // out of a destructor, perhaps while another exception is on its way.
    ~DemoFolder() {
        if (!m_staging.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_staging, ignored);
        }
    }
    // A copy would be a second owner that removes the same staging folder.
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    const std::string& Staging() const { return m_staging; }

    // Renames the files into place, replacing ones of the same name from an earlier run. If a
    // rename fails, m_staging is still set, so the destructor clears away what is left in staging.
    void Commit(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            const std::string target = PathIn(m_dir, row.file);
            if (std::rename(PathIn(m_staging, row.file).c_str(), target.c_str()) != 0) {
                throw Error("cannot write '" + target + "': " + std::strerror(errno));
            }
        }
        ::rmdir(m_staging.c_str());
        m_staging.clear();
        // The marker is dropped uncommitted; the folders it made now hold the demo's files.
        m_marker.reset();
    }

private:
    std::string m_dir;
    std::string m_staging;
    std::unique_ptr<vxhost::PendingFile> m_marker;
};

}  // namespace

// Works in three stages: check the modules, make the examples in staging, then commit and print.
// Failures leave as exceptions, so 0 is returned only when the files are in place.
int RunDemo(const std::string& dir, const std::vector<std::string>& module_dirs) {
    const std::vector<Example> examples{
        {"filter-sweep", {"B-Aleator", "ladder"}, FilterSweep},
        {"glides", {"B-Aleator", "vx_smooth"}, Glides},
        {"denoise", {"contour"}, Denoise},
        {"ladder-taps", {"ladder"}, LadderTaps},
    };
    std::vector<Row> rows;
    std::vector<std::string> skipped;
    for (const Example& example : examples) {
        std::string missing;
        for (const std::string& module : example.modules) {
            // Called only to see whether it throws; the path it finds is dropped. Collecting the
            // names lets a single message list what each example lacks.
            try {
                vxhost::ResolveModulePath(module, ".", module_dirs);
            } catch (const Error&) {
                missing += (missing.empty() ? "" : ", ") + module + ".so";
            }
        }
        if (!missing.empty()) skipped.push_back(example.name + " (needs " + missing + ")");
    }
    // One missing module stops the whole demo, including the examples that could run, and it does
    // so before DemoFolder touches the disk.
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& item : skipped) list += (list.empty() ? "" : "; ") + item;
        throw Error("demo examples need modules that were not found: " + list +
                    " (build them, or point --modules at them)");
    }
    // Made before the examples run, so an exception from one of them unwinds through its
    // destructor and the unfinished files go.
    DemoFolder folder(dir);
    for (const Example& example : examples) example.make(folder.Staging(), module_dirs, rows);
    folder.Commit(rows);
    // The starting widths are the lengths of the headings "example" and "file", so a column cannot
    // be narrower than its heading.
    size_t example_width = 7;
    size_t file_width = 4;
    for (const Row& row : rows) {
        example_width = std::max(example_width, row.example.size());
        file_width = std::max(file_width, row.file.size());
    }
    std::cout << "vxhost demo: wrote " << rows.size() << " files into " << dir << "/\n";
    std::printf("  %-*s  %-*s  %s\n", static_cast<int>(example_width), "example",
                static_cast<int>(file_width), "file", "what it shows");
    for (const Row& row : rows) {
        std::printf("  %-*s  %-*s  %s\n", static_cast<int>(example_width), row.example.c_str(),
                    static_cast<int>(file_width), row.file.c_str(), row.what.c_str());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace vxtool
