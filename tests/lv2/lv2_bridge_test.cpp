// The LV2 bundles in a sample-accurate host: every module in every plug-in form renders the
// same for any pattern of run lengths, and the same as `vxhost render -b 64` of the same
// inputs and settings one grid cell later; control changes land at the first sample of their
// run; a reactivated plug-in starts over as a fresh one; the random source keeps its seed in
// its state; the bridge keeps the real-time rules (no allocation in the audio-thread calls, no
// port touched in activate) and fails cleanly when its bundle is broken.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "LilvHost.h"
#include "MallocCounter.h"
#include "NonFiniteCount.h"
#include "PortMap.h"

using vxtest::g_allocations;
using vxtest::g_watching;
using vxtest::kCountingAllocations;

namespace {

namespace fs = std::filesystem;
using lv2test::LilvHost;
using lv2test::RunSetup;
using Outputs = std::map<std::string, std::vector<float>>;

constexpr int64_t kFrames = 12000;
constexpr const char* kUriBase = "urn:voxhall:module:";
// The seed the random source's plug-in is given through its state, and `vxhost render`.
constexpr int32_t kSeed = 20261218;

std::vector<float> Noise(uint32_t seed, float level) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> samples(kFrames);
    for (float& s : samples) s = normal(generator);
    // A silent stretch, where sleeping modules sleep.
    std::fill(samples.begin() + 5000, samples.begin() + 9000, 0.0f);
    return samples;
}

std::vector<float> Square(int32_t period, float high) {
    std::vector<float> samples(kFrames);
    for (int64_t i = 0; i < kFrames; ++i)
        samples[static_cast<size_t>(i)] = (i / period) % 2 ? high : 0.0f;
    return samples;
}

void WriteWav(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

std::vector<float> ReadWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_read_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// One setting: a list item by label, a value in volts, or a signal.
struct Setting {
    std::string pin;
    std::string label;               // list pins
    float volts = 0.0f;              // settings
    std::vector<float> signal = {};  // signal inputs (sample units)
};

struct ModuleCase {
    std::string module;  // deliverable
    std::vector<Setting> settings;
    std::vector<std::string> outputs;
};

std::vector<ModuleCase> Cases() {
    return {
        {"ladder",
         {{"Signal", "", 0, Noise(1, 0.3f)},
          {"Pitch", "", 7.0f},
          {"Resonance", "", 6.5f},
          {"Filter Tap", "X"},
          {"Emulate", "Analog"},
          {"Bass Boost", "Extra"}},
         {"Output"}},
        {"B-Aleator", {{"Gate", "", 0, Square(300, 0.5f)}, {"Mode", "Mixed"}}, {"Out"}},
        {"contour",
         {{"In", "", 0, Noise(2, 0.2f)},
          {"Width ms", "", 3.0f},
          {"Denoise", "", 0.05f},
          {"Math", "rms"},
          {"Mode", "trapezoid"}},
         {"Output", "Preroll"}},
        {"vx_smooth", {{"Input", "", 0, Noise(3, 0.4f)}, {"Smooth Rate", "", 3.5f}}, {"Output"}},
    };
}

class Lv2Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_host = new LilvHost();
        s_dir = fs::temp_directory_path() / ("vxlv2-test-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
    }
    static void TearDownTestSuite() {
        delete s_host;
        fs::remove_all(s_dir);
    }

    // The setup of a case in one form: signals and settings on the ports that carry them.
    static RunSetup SetupFor(const ModuleCase& c, bool modular) {
        RunSetup setup;
        setup.uri = kUriBase + c.module + (modular ? "#cv" : "");
        setup.frames = kFrames;
        if (c.module == "B-Aleator") setup.restore_seed = kSeed;
        const std::vector<lv2test::PortInfo> ports = s_host->Ports(setup.uri);
        for (const Setting& s : c.settings) {
            const auto port = std::find_if(ports.begin(), ports.end(),
                                           [&](const auto& p) { return p.name == s.pin; });
            EXPECT_NE(port, ports.end()) << setup.uri << " has no port " << s.pin;
            if (port == ports.end()) continue;
            if (!s.label.empty()) {
                setup.controls[s.pin] = port->scale_points.at(s.label);
            } else if (!s.signal.empty()) {
                setup.signals[s.pin] = s.signal;
            } else if (modular) {
                setup.signals[s.pin] =
                    std::vector<float>(kFrames, static_cast<float>(s.volts / 10.0));
            } else if (port->hz) {
                setup.controls[s.pin] = static_cast<float>(vxlv2::VoltsToHz(s.volts));
            } else {
                setup.controls[s.pin] = s.volts;
            }
        }
        return setup;
    }

    // A setting in volts as the DAW form's port takes it: in Hz on a port shown in Hz.
    static float PortValue(const RunSetup& setup, const std::string& pin, float volts) {
        for (const lv2test::PortInfo& port : s_host->Ports(setup.uri)) {
            if (port.name == pin && port.hz) return static_cast<float>(vxlv2::VoltsToHz(volts));
        }
        return volts;
    }

    // `vxhost render` of the same inputs: settings as constants in the DAW form's terms, or
    // as the same signals the CV ports get in the modular form.
    static Outputs Render(const ModuleCase& c, const RunSetup& setup,
                          const std::string& extra = "") {
        std::ostringstream command;
        command << VXHOST_TOOL << " render " << c.module << " -l " << kFrames << "smp -b "
                << vxlv2::kGridCell << " --seed " << kSeed;
        for (const Setting& s : c.settings) {
            if (!s.label.empty()) {
                command << " '" << s.pin << "=" << s.label << "'";
            } else if (setup.signals.count(s.pin)) {
                const std::string wav =
                    (s_dir / (c.module + "-" + std::to_string(s_files++) + ".wav")).string();
                WriteWav(wav, setup.signals.at(s.pin));
                command << " '" << s.pin << "=" << wav << "'";
            } else {
                command << " '" << s.pin << "=" << s.volts << "V'";
            }
        }
        command << extra;
        for (const std::string& out : c.outputs) {
            command << " -o '" << out << "=" << (s_dir / (c.module + "-" + out + ".wav")).string()
                    << "'";
        }
        command << " > /dev/null";
        EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
        // The plug-in runs one grid cell behind the host.
        Outputs outputs;
        for (const std::string& out : c.outputs) {
            std::vector<float> samples =
                ReadWav((s_dir / (c.module + "-" + out + ".wav")).string());
            samples.insert(samples.begin(), vxlv2::kGridCell, 0.0f);
            samples.resize(static_cast<size_t>(kFrames));
            outputs[out] = samples;
        }
        return outputs;
    }

    static Outputs RunSeeded(const RunSetup& setup) { return s_host->Run(setup); }

    static LilvHost* s_host;
    static fs::path s_dir;
    static int s_files;
};

LilvHost* Lv2Bridge::s_host = nullptr;
fs::path Lv2Bridge::s_dir;
int Lv2Bridge::s_files = 0;

std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
        }
    }
    return "";
}

TEST_F(Lv2Bridge, EveryPortIsNumberedNamedTypedAndDefaultsInsideItsRange) {
    // What the standard validators do not check.
    for (const ModuleCase& c : Cases()) {
        for (const char* suffix : {"", "#cv"}) {
            const std::string uri = kUriBase + c.module + suffix;
            ASSERT_NE(s_host->Plugin(uri), nullptr) << uri;
            EXPECT_TRUE(lilv_plugin_verify(s_host->Plugin(uri))) << uri;
            const auto ports = s_host->Ports(uri);
            std::set<std::string> symbols;
            for (size_t i = 0; i < ports.size(); ++i) {
                const lv2test::PortInfo& port = ports[i];
                const std::string where = uri + " port " + std::to_string(i) + " " + port.symbol;
                EXPECT_EQ(port.index, i) << where;
                EXPECT_TRUE(symbols.insert(port.symbol).second) << where << ": symbol used twice";
                EXPECT_FALSE(port.symbol.empty() ||
                             std::isdigit(static_cast<unsigned char>(port.symbol[0])))
                    << where;
                EXPECT_FALSE(port.name.empty()) << where;
                EXPECT_EQ(int(port.audio) + int(port.cv) + int(port.control), 1)
                    << where << ": one port type";
                EXPECT_FALSE(port.audio && std::string(suffix) == "#cv") << where;
                EXPECT_FALSE(port.cv && std::string(suffix).empty())
                    << where << ": CV port in the DAW form";
                if (port.control && !port.input) {
                    EXPECT_EQ(port.symbol, "latency") << where << ": the one control output";
                } else if (port.control) {
                    EXPECT_TRUE(port.minimum <= port.fallback && port.fallback <= port.maximum)
                        << where << ": default " << port.fallback << " outside [" << port.minimum
                        << ", " << port.maximum << "]";
                }
                for (const auto& [label, value] : port.scale_points) {
                    EXPECT_TRUE(port.minimum <= value && value <= port.maximum)
                        << where << " item " << label;
                }
            }
        }
    }
}

TEST_F(Lv2Bridge, EveryModuleInBothFormsMatchesVxhostRenderForAnyRunLengths) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int32_t> length(1, 4096);
    std::vector<int32_t> random_lengths(64);
    for (int32_t& n : random_lengths) n = length(generator);
    const std::vector<std::pair<std::string, std::vector<int32_t>>> patterns = {
        {"4096", {4096}}, {"1", {1}}, {"7", {7}}, {"64", {64}}, {"random", random_lengths}};
    for (const ModuleCase& c : Cases()) {
        for (const bool modular : {false, true}) {
            RunSetup setup = SetupFor(c, modular);
            const Outputs expected = Render(c, setup);
            for (const auto& [name, lengths] : patterns) {
                setup.run_lengths = lengths;
                const Outputs got = RunSeeded(setup);
                for (const std::string& out : c.outputs) {
                    EXPECT_EQ(FirstDifference(got.at(out), expected.at(out)), "")
                        << setup.uri << " output " << out << ", runs of " << name;
                }
            }
        }
    }
}

TEST_F(Lv2Bridge, HostWithoutFeaturesGetsTheSameOutput) {
    // lv2proc and lv2apply pass no features: the bridge opens the module with its own block
    // size and splits longer runs (the smoother, whose cells are joined, into several calls).
    for (const ModuleCase& c : {Cases()[0], Cases()[3]}) {
        RunSetup setup = SetupFor(c, false);
        setup.run_lengths = {5000, 300};
        setup.max_block = 8192;
        const Outputs with = RunSeeded(setup);
        setup.features = false;
        EXPECT_EQ(FirstDifference(RunSeeded(setup).at("Output"), with.at("Output")), "")
            << c.module;
    }
}

TEST_F(Lv2Bridge, OutputDoesNotDependOnTheHostsBufferSize) {
    // Settings that move where the host's runs do not end: the module still runs the same
    // cells, each change inside one at its own sample, as `vxhost render -b 64` delivers steps.
    for (const ModuleCase& c : {Cases()[0], Cases()[2], Cases()[3]}) {
        RunSetup setup = SetupFor(c, false);
        const std::string pin = c.module == "ladder"    ? "Pitch"
                                : c.module == "contour" ? "Width ms"
                                                        : "Smooth Rate";
        const float first = c.module == "ladder" ? 7.0f : setup.controls.at(pin);
        setup.changes = {{1000, pin, PortValue(setup, pin, 2.5f)},
                         {3001, pin, PortValue(setup, pin, 8.0f)},
                         {7777, pin, PortValue(setup, pin, 4.0f)}};
        std::ostringstream step;
        step << " '" << pin << "=step:0=" << first << "V,1000smp=2.5V,3001smp=8V,7777smp=4V'";
        ModuleCase stepped = c;
        stepped.settings.erase(std::remove_if(stepped.settings.begin(), stepped.settings.end(),
                                              [&](const Setting& s) { return s.pin == pin; }),
                               stepped.settings.end());
        const Outputs expected = Render(stepped, setup, step.str());
        for (int32_t block : {32, 64, 333, 1024, 4096}) {
            setup.run_lengths = {block};
            const Outputs got = RunSeeded(setup);
            for (const std::string& out : c.outputs) {
                EXPECT_EQ(FirstDifference(got.at(out), expected.at(out)), "")
                    << c.module << " " << out << ", host blocks of " << block;
            }
        }
    }
}

TEST_F(Lv2Bridge, LatencyPortReportsTheGridCell) {
    for (const ModuleCase& c : Cases()) {
        for (const bool modular : {false, true}) {
            RunSetup setup = SetupFor(c, modular);
            setup.frames = 256;
            float latency = -1.0f;
            setup.latency = &latency;
            RunSeeded(setup);
            EXPECT_EQ(latency, static_cast<float>(vxlv2::kGridCell)) << setup.uri;
        }
    }
}

TEST_F(Lv2Bridge, ReactivatedPluginStartsOverAsAFreshOne) {
    // After deactivate and activate, the output is that of a fresh instance given the rest of
    // the input: no old audio in the window, no filter state, the noise from its start.
    constexpr int64_t kAt = 5037;
    for (const ModuleCase& c : Cases()) {
        for (const bool modular : {false, true}) {
            RunSetup setup = SetupFor(c, modular);
            setup.run_lengths = {333};
            setup.reactivations = {kAt};
            const Outputs got = RunSeeded(setup);
            RunSetup fresh = setup;
            fresh.reactivations.clear();
            fresh.frames = kFrames - kAt;
            for (auto& [name, signal] : fresh.signals)
                signal.erase(signal.begin(), signal.begin() + kAt);
            const Outputs expected = RunSeeded(fresh);
            for (const std::string& out : c.outputs) {
                const std::vector<float> after(got.at(out).begin() + kAt, got.at(out).end());
                EXPECT_EQ(FirstDifference(after, expected.at(out)), "") << setup.uri << " " << out;
            }
        }
    }
}

TEST_F(Lv2Bridge, RandomSourceKeepsItsSeedInItsState) {
    const ModuleCase c = Cases()[1];
    RunSetup setup = SetupFor(c, false);
    setup.restore_seed.reset();
    // Two instances of their own draw different noise.
    int32_t first_seed = 0, second_seed = 0;
    setup.saved_seed = &first_seed;
    const Outputs first = RunSeeded(setup);
    setup.saved_seed = &second_seed;
    const Outputs second = RunSeeded(setup);
    EXPECT_NE(first_seed, second_seed);
    EXPECT_NE(FirstDifference(first.at("Out"), second.at("Out")), "");
    // A session reloaded with the first one's state plays the first one's noise, whatever
    // instance ran before it in the process.
    setup.saved_seed = nullptr;
    setup.restore_seed = first_seed;
    EXPECT_EQ(FirstDifference(RunSeeded(setup).at("Out"), first.at("Out")), "");
    setup.run_lengths = {77};
    EXPECT_EQ(FirstDifference(RunSeeded(setup).at("Out"), first.at("Out")), "");
}

TEST_F(Lv2Bridge, BadControlValuesNeverReachTheModule) {
    // NaN, infinity and a frequency below 0 Hz keep the last good value; list values out of
    // range become the nearest item.
    const ModuleCase c = Cases()[0];
    RunSetup setup = SetupFor(c, false);
    setup.run_lengths = {256};
    const Outputs clean = RunSeeded(setup);
    RunSetup bad = setup;
    bad.changes = {{512, "Pitch", std::nanf("")},
                   {1024, "Resonance", INFINITY},
                   {1536, "Pitch", setup.controls.at("Pitch")},
                   {2048, "Resonance", setup.controls.at("Resonance")},
                   {2304, "Pitch", -5.0f},
                   {2560, "Pitch", setup.controls.at("Pitch")},
                   {3072, "Filter Tap", 17.0f},
                   {4096, "Emulate", -3.0f}};
    RunSetup clamped = setup;
    clamped.changes = {{3072, "Filter Tap", 4.0f}, {4096, "Emulate", 0.0f}};
    const Outputs got = RunSeeded(bad);
    EXPECT_EQ(FirstDifference(got.at("Output"), RunSeeded(clamped).at("Output")), "");
    for (float s : got.at("Output")) ASSERT_TRUE(std::isfinite(s));
}

std::vector<float> Sine(double hz, float level) {
    std::vector<float> samples(kFrames);
    for (int64_t i = 0; i < kFrames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(
            level * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0));
    return samples;
}

TEST_F(Lv2Bridge, GateFormPassesItsInputAtTheLatencyItReports) {
    // A loud tone opens the trapezoid gate for good: from then on the gated output is the
    // input itself, exactly as many samples late as the latency port says (the grid cell and
    // the window, which follows the Width setting).
    const std::string uri = kUriBase + std::string("contour#gate");
    for (const float width_ms : {1.0f, 5.0f, 37.5f}) {
        RunSetup setup;
        setup.uri = uri;
        setup.frames = kFrames;
        setup.run_lengths = {333};
        setup.signals["In"] = Sine(441.0, 0.5f);
        setup.controls["Width ms"] = width_ms;
        float latency = -1.0f;
        setup.latency = &latency;
        const Outputs got = RunSeeded(setup);
        const int32_t expected_latency = vxlv2::kGridCell + vxlv2::WindowDelay(48000.0, width_ms);
        EXPECT_EQ(latency, static_cast<float>(expected_latency)) << width_ms << " ms";
        const std::vector<float>& in = setup.signals.at("In");
        const std::vector<float>& out = got.at("Out");
        for (int64_t n = 6000; n < kFrames; ++n) {
            ASSERT_EQ(out[static_cast<size_t>(n)], in[static_cast<size_t>(n - expected_latency)])
                << width_ms << " ms, sample " << n;
        }
    }
}

TEST_F(Lv2Bridge, GateFormIsTheEnvelopeTimesThePreroll) {
    // The denoiser of the demo patch: trapezoid (RMS, 5 ms window, 5 ms hold) times preroll,
    // here in one plug-in whose second output is the envelope.
    const ModuleCase c{"contour",
                       {{"In", "", 0, Noise(2, 0.2f)},
                        {"Denoise", "", 0.1f},
                        {"Width ms", "", 5.0f},
                        {"Nopump ms", "", 5.0f},
                        {"Math", "rms"},
                        {"Mode", "trapezoid"}},
                       {"Output", "Preroll"}};
    RunSetup setup = SetupFor(c, false);
    setup.uri = kUriBase + std::string("contour#gate");
    setup.run_lengths = {500};
    const Outputs expected = Render(c, setup);
    const Outputs got = RunSeeded(setup);
    std::vector<float> gated(static_cast<size_t>(kFrames));
    for (size_t i = 0; i < gated.size(); ++i)
        gated[i] = expected.at("Output")[i] * expected.at("Preroll")[i];
    EXPECT_EQ(FirstDifference(got.at("Out"), gated), "");
    EXPECT_EQ(FirstDifference(got.at("Envelope"), expected.at("Output")), "");
}

TEST_F(Lv2Bridge, BypassFadesToTheInputAtTheSameLatency) {
    // The ladder runs one cell per call; the smoother, whose map joins cells, gets the whole
    // cells of runs of 777 in one call, and its dry signal must still be the right cell's.
    for (const ModuleCase& c : {Cases()[0], Cases()[3]}) {
        for (const int32_t run : {100, 777}) {
            const std::string where = c.module + ", runs of " + std::to_string(run);
            RunSetup setup = SetupFor(c, false);
            setup.run_lengths = {run};
            const std::vector<float> wet = RunSeeded(setup).at("Output");
            // Bypassed from the start: the input, one cell late, and nothing else.
            setup.controls["Enabled"] = 0.0f;
            const std::vector<float> dry = RunSeeded(setup).at("Output");
            const std::vector<float>& in = setup.signals.begin()->second;
            for (size_t i = 0; i < dry.size(); ++i) {
                ASSERT_EQ(dry[i], i < vxlv2::kGridCell ? 0.0f : in[i - vxlv2::kGridCell])
                    << where << ", sample " << i;
            }
            // Enabled at sample 3000: a fade of 5 ms (240 samples) from the dry signal to the
            // module's output, which the module went on computing while bypassed; bypassed
            // again at 10000 (past the inputs' silent stretch), the fade back ends on the
            // input one cell late.
            setup.changes = {{3000, "Enabled", 1.0f}, {10000, "Enabled", 0.0f}};
            const std::vector<float> faded = RunSeeded(setup).at("Output");
            EXPECT_EQ(FirstDifference({faded.begin(), faded.begin() + 3000},
                                      {dry.begin(), dry.begin() + 3000}),
                      "")
                << where;
            EXPECT_EQ(FirstDifference({faded.begin() + 3240, faded.begin() + 10000},
                                      {wet.begin() + 3240, wet.begin() + 10000}),
                      "")
                << where;
            EXPECT_EQ(FirstDifference({faded.begin() + 10240, faded.end()},
                                      {dry.begin() + 10240, dry.end()}),
                      "")
                << where;
            // In the fades, the wet share moves by 1/240 a sample from the fade's first one on.
            for (const auto& [start, step] : {std::pair<size_t, float>{3000, 1.0f / 240},
                                              std::pair<size_t, float>{10000, -1.0f / 240}}) {
                float share = step > 0 ? 0.0f : 1.0f;
                for (size_t i = start; i < start + 240; ++i) {
                    share = std::clamp(share + step, 0.0f, 1.0f);
                    ASSERT_NEAR(faded[i], wet[i] * share + dry[i] * (1.0f - share), 1e-5f)
                        << where << ", sample " << i;
                }
            }
        }
    }
}

TEST_F(Lv2Bridge, NonFiniteOutputReachesTheHostAsZerosAndIsCounted) {
    // A NaN and an infinity on the smoother's input: the smoother draws the segments that end
    // at them as NaN, and the host gets zeros in their place and the rest unchanged.
    const ModuleCase c = Cases()[3];
    for (const bool modular : {false, true}) {
        RunSetup setup = SetupFor(c, modular);
        setup.run_lengths = {256};
        const Outputs clean = RunSeeded(setup);
        std::vector<float>& signal = setup.signals.at("Input");
        const size_t bad[] = {3000, 7000};
        signal[bad[0]] = std::nanf("");
        signal[bad[1]] = -INFINITY;
        uint64_t replaced = 0;
        setup.after_runs = [&](LilvInstance* instance) {
            const auto* count = static_cast<const VxLv2NonFinite*>(
                lilv_instance_get_extension_data(instance, VXLV2_NONFINITE_URI));
            ASSERT_NE(count, nullptr);
            replaced = count->replaced(lilv_instance_get_handle(instance));
        };
        const std::vector<float> got = RunSeeded(setup).at("Output");
        EXPECT_GE(replaced, 2u) << setup.uri;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(std::isfinite(got[i])) << i;
        EXPECT_GE(std::count(got.begin() + bad[0], got.end(), 0.0f), static_cast<long>(replaced));
        // Untouched before the first bad sample.
        const std::vector<float>& before = clean.at("Output");
        EXPECT_EQ(FirstDifference({got.begin(), got.begin() + bad[0]},
                                  {before.begin(), before.begin() + bad[0]}),
                  "");
    }
}

TEST_F(Lv2Bridge, LadderWithUnconnectedSignalSleepsAndGivesZeros) {
    // The ladder with its signal port unconnected sees a steady input and goes to sleep; a
    // setting change wakes it, and it finds the input still steady.
    const ModuleCase c = Cases()[0];
    RunSetup setup = SetupFor(c, false);
    setup.signals.clear();
    setup.run_lengths = {256};
    setup.changes = {{8192, "Filter Tap", 2.0f}};
    const Outputs got = RunSeeded(setup);
    for (float s : got.at("Output")) ASSERT_EQ(s, 0.0f);
}

TEST_F(Lv2Bridge, AudioThreadCallsNeitherAllocateNorTouchPortsInActivate) {
    for (const ModuleCase& c : Cases()) {
        for (const bool modular : {false, true}) {
            RunSetup setup = SetupFor(c, modular);
            setup.run_lengths = {1, 7, 64, 333, 4096};
            setup.changes = {{8, c.settings.back().pin, 1.0f}, {4176, c.settings.back().pin, 0.0f}};
            g_allocations = 0;
            setup.around_calls = [](bool before) { g_watching = before; };
            RunSeeded(setup);
            if (kCountingAllocations) {
                EXPECT_EQ(g_allocations.load(), 0) << setup.uri;
            }
        }
    }

    // The interposer does see the bridge's allocations where they belong.
    g_allocations = 0;
    g_watching = true;
    LilvInstance* probe = lilv_plugin_instantiate(s_host->Plugin(kUriBase + std::string("contour")),
                                                  48000.0, nullptr);
    g_watching = false;
    if (kCountingAllocations) {
        EXPECT_GT(g_allocations.load(), 0);
    }
    lilv_instance_free(probe);

    // activate() with every port pointing at an inaccessible page: touching one would crash.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* guard =
        ::mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    for (const ModuleCase& c : Cases()) {
        const std::string uri = kUriBase + c.module;
        LilvInstance* instance = lilv_plugin_instantiate(s_host->Plugin(uri), 48000.0, nullptr);
        ASSERT_NE(instance, nullptr) << uri;
        for (const auto& port : s_host->Ports(uri))
            lilv_instance_connect_port(instance, port.index, guard);
        lilv_instance_activate(instance);
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    ::munmap(guard, static_cast<size_t>(page));
}

TEST_F(Lv2Bridge, BrokenBundleFailsInstantiateWithOneLine) {
    struct BrokenCase {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<BrokenCase> cases = {
        {"module file missing", [](const fs::path& b) { fs::remove(b / "ladder.so"); }},
        {"module file is no module",
         [](const fs::path& b) { std::ofstream(b / "ladder.so") << "not a library"; }},
        {"module file is another library",
         [](const fs::path& b) {
             fs::copy_file(b / "vxlv2.so", b / "ladder.so", fs::copy_options::overwrite_existing);
         }},
    };
    int n = 0;
    for (const BrokenCase& broken : cases) {
        const fs::path bundle = s_dir / ("broken" + std::to_string(n++) + ".lv2");
        fs::copy(fs::path(VX_LV2_DIR) / "ladder.lv2", bundle, fs::copy_options::recursive);
        broken.damage(bundle);
        void* binary = ::dlopen((bundle / "vxlv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(binary, nullptr) << broken.what << ": " << ::dlerror();
        const auto entry =
            reinterpret_cast<LV2_Descriptor_Function>(::dlsym(binary, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        const LV2_Descriptor* descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr) << broken.what;
        ::testing::internal::CaptureStderr();
        LV2_Handle handle =
            descriptor->instantiate(descriptor, 48000.0, (bundle.string() + "/").c_str(), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle, nullptr) << broken.what;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << broken.what << ": " << said;
        EXPECT_NE(said.find("ladder.so"), std::string::npos) << broken.what << ": " << said;
        ::dlclose(binary);
    }
}

}  // namespace
