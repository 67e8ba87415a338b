// Runs the vxhost command the way a user does and checks what it writes, what it says and
// what it leaves behind.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ModuleTest.h"
#include "RunProgram.h"
#include "TemporaryFolder.h"
#include "vxhost/Patch.h"
#include "vxhost/PinValues.h"
#include "vxhost/Render.h"

namespace {

using ToolRun = vxtest::ProgramRun;
using vxtest::ReadText;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(handle);
    }
    return names;
}

// A two-channel 32-bit float WAV file at 48 kHz, written by hand.
void WriteStereo(const std::string& path, const std::vector<float>& interleaved) {
    auto word = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const auto data_size = static_cast<uint32_t>(interleaved.size() * sizeof(float));
    std::string file = "RIFF";
    word(file, 36 + data_size, 4);
    file += "WAVEfmt ";
    word(file, 16, 4);
    word(file, 3, 2);  // IEEE float
    word(file, 2, 2);
    word(file, 48000, 4);
    word(file, 48000 * 8, 4);
    word(file, 8, 2);
    word(file, 32, 2);
    file += "data";
    word(file, data_size, 4);
    file.append(reinterpret_cast<const char*>(interleaved.data()), data_size);
    WriteText(path, file);
}

bool HaveModules(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!Exists(vxtest::ModulePath(name))) return false;
    }
    return true;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "no temporary folder"; }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs vxhost in the test's folder, with the build's modules, stdout and stderr captured
    // (not a terminal, so no progress line).
    ToolRun Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {VXHOST_TOOL, "--modules", VX_MODULE_DIR});
        return vxtest::RunProgram(std::move(args), m_dir, m_dir + "/.tool");
    }

    std::vector<float> ReadMono(const std::string& name) const {
        const vxhost::AudioData data = vxhost::ReadAudioFile(Path(name));
        EXPECT_EQ(data.channels, 1);
        return data.samples;
    }

    void WriteMono(const std::string& name, const std::vector<float>& samples,
                   float rate = 48000.0f) const {
        vxhost::WriteWavFile(Path(name), samples, rate);
    }

    vxtest::TemporaryFolder m_folder{"vxhost-tool-test"};
    const std::string m_dir = m_folder.Path();
};

void FillNoise(std::vector<float>& samples, uint32_t seed) {
    for (float& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
}

std::vector<float> Noise(size_t count, uint32_t seed) {
    std::vector<float> samples(count);
    FillNoise(samples, seed);
    return samples;
}

// ---------------------------------------------------------------------------------------------
// The notation for values, times and sources

TEST(SourceNotationTest, ValuesAndTimesReadAsWritten) {
    struct ValueCase {
        const char* text;
        std::optional<float> value;
    };
    for (const ValueCase& c : std::vector<ValueCase>{{"0.5", 0.5f},
                                                     {"5V", 0.5f},
                                                     {"-2.5 v", -0.25f},
                                                     {" 1e-1 ", 0.1f},
                                                     {"10V", 1.0f},
                                                     {"V", {}},
                                                     {"5X", {}},
                                                     {"in.wav", {}},
                                                     {"nan", {}},
                                                     {"inf", {}},
                                                     {"0x10", {}},
                                                     {"", {}}}) {
        SCOPED_TRACE(c.text);
        const std::optional<float> value = vxhost::ParseSampleValue(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_FLOAT_EQ(*value, *c.value);
        }
    }
    struct TimeCase {
        const char* text;
        int64_t samples_at_48k;
    };
    for (const TimeCase& c : std::vector<TimeCase>{{"1200smp", 1200},
                                                   {"2s", 96000},
                                                   {"250ms", 12000},
                                                   {"0.5 s", 24000},
                                                   {"1e3 smp", 1000},
                                                   {"0", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vxhost::ParseDuration(c.text).ToSamples(48000.0), c.samples_at_48k);
    }
    // A bare number could be seconds or samples: refused.
    for (const char* bad : {"-1", "2x", "ms", "", "s", "1200", "smp"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vxhost::ParseDuration(bad), vxhost::Error);
    }
}

TEST(SourceNotationTest, SourceTextPicksTheKind) {
    const vxhost::Source steps = vxhost::ParseSourceText("step:0=2V, 1s = X");
    EXPECT_EQ(steps.kind, vxhost::SourceKind::kSteps);
    ASSERT_EQ(steps.points.size(), 2u);
    EXPECT_EQ(steps.points[1].time.ToSamples(100.0), 100);
    EXPECT_EQ(steps.points[1].value, "X");
    EXPECT_EQ(vxhost::ParseSourceText("RAMP:0=0,10smp=1").kind, vxhost::SourceKind::kRamp);
    const vxhost::Source file = vxhost::ParseSourceText("file:5V");  // a file that is named 5V
    EXPECT_EQ(file.kind, vxhost::SourceKind::kFile);
    EXPECT_EQ(file.text, "5V");
    EXPECT_EQ(vxhost::ParseSourceText("rms").kind, vxhost::SourceKind::kText);
    EXPECT_THROW(vxhost::ParseSourceText("step:"), vxhost::Error);
    EXPECT_THROW(vxhost::ParseSourceText("ramp:0=1,"), vxhost::Error);
    EXPECT_THROW(vxhost::ParseSourceText("step:soon=1"), vxhost::Error);
}

// Values read in the units a pin measures: volts everywhere, Hz and note names on pitches, ms
// and s on times; a bare number only where it cannot be mistaken (sample units on audio).
TEST(SourceNotationTest, ValuesReadInThePinsUnits) {
    using vxhost::PinUnit;
    struct Case {
        const char* text;
        PinUnit unit;
        std::optional<double> volts;  // empty: refused or no value
        const char* problem;          // when refused: part of the reason
    };
    for (const Case& c : std::vector<Case>{{"0.3", PinUnit::kSamples, 3.0, ""},
                                           {"5V", PinUnit::kSamples, 5.0, ""},
                                           {"5V", PinUnit::kVolts, 5.0, ""},
                                           {"0", PinUnit::kVolts, 0.0, ""},
                                           {"7", PinUnit::kVolts, {}, "did you mean 7V?"},
                                           {"440Hz", PinUnit::kPitch, 5.0, ""},
                                           {"880 hz", PinUnit::kPitch, 6.0, ""},
                                           {"1.76kHz", PinUnit::kPitch, 7.0, ""},
                                           {"A4", PinUnit::kPitch, 5.0, ""},
                                           {"a3", PinUnit::kPitch, 4.0, ""},
                                           {"C4", PinUnit::kPitch, 4.25, ""},
                                           {"C#4", PinUnit::kPitch, 4.25 + 1.0 / 12.0, ""},
                                           {"Db4", PinUnit::kPitch, 4.25 + 1.0 / 12.0, ""},
                                           {"C-1", PinUnit::kPitch, 5.0 - 69.0 / 12.0, ""},
                                           {"5", PinUnit::kPitch, {}, "did you mean 5V?"},
                                           {"440", PinUnit::kPitch, {}, "did you mean 440Hz?"},
                                           {"0", PinUnit::kPitch, {}, "did you mean 0V?"},
                                           {"0Hz", PinUnit::kPitch, {}, "above 0 Hz"},
                                           {"10ms", PinUnit::kPitch, {}, "not a time"},
                                           {"10ms", PinUnit::kMilliseconds, 10.0, ""},
                                           {"0.25s", PinUnit::kMilliseconds, 250.0, ""},
                                           {"10", PinUnit::kMilliseconds, {}, "did you mean 10ms?"},
                                           {"250ms", PinUnit::kSeconds, 0.25, ""},
                                           {"2s", PinUnit::kSeconds, 2.0, ""},
                                           {"440Hz", PinUnit::kMilliseconds, {}, "not a frequency"},
                                           {"440Hz", PinUnit::kVolts, {}, "not a frequency"},
                                           {"440Hz", PinUnit::kSamples, {}, "not a frequency"},
                                           {"H4", PinUnit::kPitch, {}, ""},
                                           {"in.wav", PinUnit::kPitch, {}, ""},
                                           {"loops", PinUnit::kSeconds, {}, ""}}) {
        SCOPED_TRACE(c.text);
        vxhost::PinMeaning meaning;
        meaning.unit = c.unit;
        const vxhost::PinValue value = vxhost::ParsePinValue(c.text, meaning);
        ASSERT_EQ(value.sample.has_value(), c.volts.has_value()) << value.problem;
        if (c.volts) {
            EXPECT_NEAR(*value.sample * 10.0, *c.volts, 1e-5);
            EXPECT_EQ(value.problem, "");
        } else {
            EXPECT_NE(value.problem.find(c.problem), std::string::npos) << value.problem;
        }
    }
    vxhost::PinMeaning pitch;
    pitch.unit = PinUnit::kPitch;
    pitch.minimum = 0.0;
    pitch.maximum = 10.0;
    EXPECT_EQ(vxhost::RangeWarning(1.0f, pitch, "Pitch"), "");
    EXPECT_EQ(vxhost::RangeWarning(50.0f, pitch, "Pitch"),
              "500 V is outside the range of 'Pitch' (0 .. 10 V, 13.75 .. 14080 Hz)");
}

// ---------------------------------------------------------------------------------------------
// Rendering

// A list-pin step lands on its exact sample whatever the block size, in both generations: the
// test module writes the sample clock, or its negation after "Mode" switches to "negated".
TEST_F(ToolTest, StepAutomationTakesEffectAtItsSampleForAnyBlockSize) {
    for (const char* module : {"test_module_factory", "test_module_single"}) {
        for (const char* block : {"1", "64", "256", "300"}) {
            SCOPED_TRACE(std::string(module) + " block " + block);
            const ToolRun run = Run({"render", vxtest::ModulePath(module),
                                     "Mode=step:0=clock,100smp=negated,250smp=clock", "-o",
                                     "out.wav", "--length", "400smp", "--block", block});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::vector<float> out = ReadMono("out.wav");
            ASSERT_EQ(out.size(), 400u);
            for (size_t i = 0; i < out.size(); ++i) {
                const float clock = static_cast<float>(i);
                ASSERT_EQ(out[i], i >= 100 && i < 250 ? -clock : clock) << "sample " << i;
            }
        }
    }
}

// An unfed pin is reported as not connected, so the smoother passes its input through; that
// makes the ramp source visible sample by sample.
TEST_F(ToolTest, RampIsLinearAndUnfedPinsAreUnconnected) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    const ToolRun run = Run({"render", "vx_smooth", "Input=ramp:0=0,100smp=10V,200smp=0.5", "-o",
                             "ramp.wav", "--length", "300smp"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> out = ReadMono("ramp.wav");
    ASSERT_EQ(out.size(), 300u);
    for (size_t i = 0; i < 300; ++i) {
        const double expected = i <= 100   ? i / 100.0
                                : i <= 200 ? 1.0 - 0.5 * (i - 100) / 100.0
                                           : 0.5;
        ASSERT_NEAR(out[i], expected, 1e-6) << "sample " << i;
    }
    // Fed with a value, the rate pin is connected and the output lags in segments.
    ASSERT_EQ(Run({"render", "vx_smooth", "Input=ramp:0=0,100smp=10V", "Smooth Rate=1V", "-o",
                   "smooth.wav", "--length", "300smp"})
                  .status,
              0);
    EXPECT_NE(ReadMono("smooth.wav"), std::vector<float>(out.begin(), out.end()));
}

// The ladder falls silent when its input is not streaming: a constant feeds it steady, a file
// streams, and a smoother forwards the larger of its inputs' statuses to the ladder.
TEST_F(ToolTest, InputStatusFollowsWhatFeedsThePin) {
    if (!HaveModules({"ladder", "vx_smooth"})) GTEST_SKIP() << "modules not built";
    WriteMono("noise.wav", Noise(4800, 7));
    auto energy = [](const std::vector<float>& samples) {
        double sum = 0.0;
        for (float s : samples) sum += static_cast<double>(s) * s;
        return sum;
    };
    ASSERT_EQ(
        Run({"render", "ladder", "Signal=0.3", "-o", "steady.wav", "--length", "4800smp"}).status,
        0);
    EXPECT_EQ(energy(ReadMono("steady.wav")), 0.0);
    ASSERT_EQ(Run({"render", "ladder", "Signal=noise.wav", "-o", "streaming.wav"}).status, 0);
    EXPECT_GT(energy(ReadMono("streaming.wav")), 0.0);

    const std::string patch = R"({
      "length": "4800smp",
      "modules": [
        {"name": "smooth", "module": "vx_smooth", "inputs": {"Input": INPUT, "Smooth Rate": "1V"}},
        {"name": "filter", "module": "ladder", "inputs": {"Signal": {"from": "smooth.Output"}}}
      ],
      "outputs": [{"file": "OUT", "from": "filter.Output"}]
    })";
    for (const auto& [input, out, filtering] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"{\"file\": \"noise.wav\"}", "via-streaming.wav", true},
             {"\"3V\"", "via-steady.wav", false},
             {"{\"steps\": [[0, \"3V\"], [\"2400smp\", \"-3V\"]]}", "via-steps.wav", false}}) {
        SCOPED_TRACE(input);
        std::string text = patch;
        text.replace(text.find("INPUT"), 5, input);
        text.replace(text.find("OUT"), 3, out);
        WriteText(Path("chain.json"), text);
        const ToolRun run = Run({"run", "chain.json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(energy(ReadMono(out)) > 0.0, filtering);
    }
}

// The modules' ports tables (beside them in the build) say what their settings measure: a
// musician's units give the same bits as the volts they stand for, a bare number on a pin in
// volts is refused with the value most likely meant, and a value out of range is warned about.
TEST_F(ToolTest, SettingsTakeTheUnitsTheirPinsMeasure) {
    if (!HaveModules({"ladder", "contour"})) GTEST_SKIP() << "modules not built";
    WriteMono("in.wav", Noise(4800, 3));
    struct Same {
        std::vector<std::string> a;
        std::vector<std::string> b;
    };
    for (const Same& c : std::vector<Same>{
             {{"ladder", "Pitch=440Hz"}, {"ladder", "Pitch=5V"}},
             {{"ladder", "Pitch=A3"}, {"ladder", "Pitch=4V"}},
             {{"ladder", "Pitch=ramp:0s=A2,50ms=A6"}, {"ladder", "Pitch=ramp:0s=3V,2400smp=7V"}},
             {{"contour", "Width ms=10ms", "Nopump ms=0.1s"},
              {"contour", "Width ms=10V", "Nopump ms=100V"}}}) {
        SCOPED_TRACE(c.a[1]);
        const std::string input = c.a[0] == "ladder" ? "Signal=in.wav" : "In=in.wav";
        std::vector<std::string> a{"render", input, "-o", "a.wav"};
        std::vector<std::string> b{"render", input, "-o", "b.wav"};
        a.insert(a.begin() + 1, c.a.begin(), c.a.end());
        b.insert(b.begin() + 1, c.b.begin(), c.b.end());
        if (c.a[0] == "contour") a.back() = "Output=a.wav", b.back() = "Output=b.wav";
        const ToolRun first = Run(a);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(Run(b).status, 0);
        EXPECT_EQ(ReadText(Path("a.wav")), ReadText(Path("b.wav")));
    }
    struct Refused {
        const char* setting;
        const char* says;
    };
    for (const Refused& c : std::vector<Refused>{{"Pitch=5", "did you mean 5V?"},
                                                 {"Pitch=1000", "did you mean 1000Hz?"},
                                                 {"Resonance=7", "did you mean 7V?"},
                                                 {"Pitch=10ms", "not a time"},
                                                 {"Pitch=ramp:0s=3V,8=9V", "8smp"}}) {
        SCOPED_TRACE(c.setting);
        const ToolRun run = Run({"render", "ladder", "Signal=in.wav", c.setting, "-o", "r.wav"});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(Exists(Path("r.wav")));
    }
    const ToolRun loud = Run({"render", "ladder", "Signal=in.wav", "Pitch=50V", "-o", "w.wav"});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find("50 V is outside the range of 'Pitch' (0 .. 10 V"), std::string::npos)
        << loud.err;
    // Audio inputs keep sample units.
    EXPECT_EQ(
        Run({"render", "ladder", "Signal=0.3", "Pitch=5V", "-l", "10ms", "-o", "s.wav"}).status, 0);
}

TEST_F(ToolTest, RendersAreRepeatable) {
    if (!HaveModules({"B-Aleator", "ladder"})) GTEST_SKIP() << "modules not built";
    WriteText(Path("sweep.json"), R"({
      "length": "0.5s",
      "modules": [
        {"name": "noise", "module": "B-Aleator", "inputs": {"Mode": "Mixed",
                  "Gate": {"steps": [[0, 1], ["5000smp", 0], ["7000smp", "1V"]]}}},
        {"name": "filter", "module": "ladder", "inputs": {"Signal": {"from": "noise.Out"},
                  "Pitch": {"ramp": [["0s", "2V"], ["0.5s", "9V"]]}, "Resonance": "7V"}}
      ],
      "outputs": [{"file": "a.wav", "from": "filter.Output"}]
    })");
    ASSERT_EQ(Run({"run", "sweep.json"}).status, 0);
    const std::string first = ReadText(Path("a.wav"));
    ASSERT_EQ(Run({"run", "sweep.json"}).status, 0);
    EXPECT_EQ(ReadText(Path("a.wav")), first);  // byte for byte, header included
    const std::vector<float> samples = ReadMono("a.wav");
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), vxtest::IsCleanSample));
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.0f);
}

// A connection through an attenuator and an offset: B-Aleator's +/-5 V noise scaled by 0.4 and
// raised by 6 V moves the ladder's pitch around 6 V, exactly as a file of those values does.
TEST_F(ToolTest, ConnectionScalesAndOffsetsWhatItCarries) {
    if (!HaveModules({"B-Aleator", "ladder"})) GTEST_SKIP() << "modules not built";
    const std::string patch = R"({
      "length": "4800smp", "block_size": 64,
      "modules": [
        {"name": "noise", "module": "B-Aleator", "inputs": {"Mode": "Continuous"}},
        {"name": "filter", "module": "ladder", "inputs": {"Signal": {"from": "noise.Out"},
                  "Pitch": PITCH}}
      ],
      "outputs": [{"file": "noise.wav", "from": "noise.Out"}, {"file": "OUT", "from": "filter.Output"}]
    })";
    auto write = [&](const std::string& pitch, const std::string& out) {
        std::string text = patch;
        text.replace(text.find("PITCH"), 5, pitch);
        text.replace(text.find("OUT"), 3, out);
        WriteText(Path("cable.json"), text);
    };
    write(R"({"from": "noise.Out", "scale": 0.4, "offset": "6V"})", "scaled.wav");
    const ToolRun run = Run({"run", "cable.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<float> pitch = ReadMono("noise.wav");
    for (float& sample : pitch) sample = sample * 0.4f + 0.6f;
    WriteMono("pitch.wav", pitch);
    write(R"({"file": "pitch.wav"})", "filed.wav");
    ASSERT_EQ(Run({"run", "cable.json"}).status, 0);
    const std::vector<float> scaled = ReadMono("scaled.wav");
    EXPECT_EQ(scaled, ReadMono("filed.wav"));
    // Pitch moves: the output is not that of a steady 6 V (nor silent).
    EXPECT_GT(*std::max_element(scaled.begin(), scaled.end()), 0.0f);
    // The same attenuator and offset on a file of the noise.
    WriteMono("noise-in.wav", ReadMono("noise.wav"));
    write(R"({"file": "noise-in.wav", "scale": 0.4, "offset": "6V"})", "filed-scaled.wav");
    ASSERT_EQ(Run({"run", "cable.json"}).status, 0);
    EXPECT_EQ(scaled, ReadMono("filed-scaled.wav"));
    write(R"("6V")", "steady.wav");
    ASSERT_EQ(Run({"run", "cable.json"}).status, 0);
    EXPECT_NE(scaled, ReadMono("steady.wav"));

    for (const auto& [pitch_text, said] : std::vector<std::pair<std::string, std::string>>{
             {R"({"ramp": [["0s", "1V"], ["1s", "2V"]], "scale": 2})", "apply to a connection"},
             {R"({"from": "noise.Out", "offset": 0.6})", "offset: expected volts"},
             {R"({"from": "noise.Out", "scale": "2"})", "scale: expected a number"},
             {R"({"from": "noise.Out", "offset": "up"})", "offset: expected volts"}}) {
        write(pitch_text, "bad.wav");
        const ToolRun bad = Run({"run", "cable.json"});
        EXPECT_NE(bad.status, 0) << pitch_text;
        EXPECT_NE(bad.err.find(said), std::string::npos) << bad.err;
    }
}

// The example patches the docs show run as they are, writing where they are told to.
TEST_F(ToolTest, ExamplePatchesRun) {
    if (!HaveModules({"B-Aleator", "ladder", "vx_smooth"})) GTEST_SKIP() << "modules not built";
    for (const std::string& name : Listing(VX_EXAMPLE_PATCHES)) {
        SCOPED_TRACE(name);
        const ToolRun run =
            Run({"run", std::string(VX_EXAMPLE_PATCHES) + "/" + name, "--out-dir", m_dir});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("wrote " + m_dir), std::string::npos) << run.out;
    }
}

TEST_F(ToolTest, PatchSinkMultipliesItsSourcesAndPathsAreRelativeToThePatch) {
    if (!HaveModules({"contour"})) GTEST_SKIP() << "contour.so not built";
    ::mkdir(Path("sub").c_str(), 0755);
    WriteMono("sub/in.wav", Noise(2000, 3));
    WriteText(Path("sub/gate.json"), R"({
      "modules": [{"name": "gate", "module": "contour",
                   "inputs": {"In": {"file": "in.wav"}, "Mode": "rectangle"}}],
      "outputs": [{"file": "gate.wav", "from": "gate.Output"},
                  {"file": "pre.wav", "from": "gate.Preroll"},
                  {"file": "product.wav", "from": ["gate.Output", "gate.Preroll"]}]
    })");
    const ToolRun run = Run({"run", "sub/gate.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> gate = ReadMono("sub/gate.wav");
    const std::vector<float> pre = ReadMono("sub/pre.wav");
    const std::vector<float> product = ReadMono("sub/product.wav");
    ASSERT_EQ(product.size(), 2000u);
    for (size_t i = 0; i < product.size(); ++i) ASSERT_EQ(product[i], gate[i] * pre[i]);
}

// An input file that ends before the render is said once, naming the pin. A setting (Pitch)
// holds the file's last value, as if the file went on with it; an audio input falls silent.
TEST_F(ToolTest, ShortInputFileIsSaidAndASettingHoldsItsLastValue) {
    if (!HaveModules({"ladder"})) GTEST_SKIP() << "ladder.so not built";
    WriteMono("long.wav", Noise(4800, 1));
    std::vector<float> pitch = Noise(1200, 2);
    for (float& sample : pitch) sample = 0.5f + 0.2f * sample;
    WriteMono("short.wav", pitch);
    pitch.resize(4800, pitch.back());
    WriteMono("held.wav", pitch);
    const ToolRun run =
        Run({"render", "ladder", "Signal=long.wav", "Pitch=short.wav", "-o", "x.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: ladder: the file feeding 'Pitch' ends at 0.025 s of the 0.1 s "
                           "render; the pin holds its last value from there"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("'Signal' ends"), std::string::npos) << run.err;
    ASSERT_EQ(Run({"render", "ladder", "Signal=long.wav", "Pitch=held.wav", "-o", "y.wav"}).status,
              0);
    EXPECT_EQ(ReadMono("x.wav"), ReadMono("y.wav"));
    // The audio input ends: silence after it (the ladder's output dies away).
    const ToolRun audio =
        Run({"render", "ladder", "Signal=short.wav", "Pitch=long.wav", "-o", "z.wav"});
    EXPECT_NE(audio.err.find("'Signal' ends at 0.025 s of the 0.1 s render; the pin reads 0 V"),
              std::string::npos)
        << audio.err;
}

// An integer file clips what passes full scale: said with the count and the peak; a float
// file keeps it and says nothing.
TEST_F(ToolTest, ClippedIntegerOutputIsSaid) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    std::vector<float> loud = Noise(4800, 4);
    loud[100] = 2.0f;  // 6 dB over full scale, passed through by the smoother
    WriteMono("loud.wav", loud);
    const ToolRun pcm =
        Run({"render", "vx_smooth", "Input=loud.wav", "--format", "pcm16", "-o", "x.wav"});
    ASSERT_EQ(pcm.status, 0) << pcm.err;
    EXPECT_NE(pcm.err.find("x.wav: 1 sample was beyond full scale and clipped (peak 6.02 dB"),
              std::string::npos)
        << pcm.err;
    const ToolRun float_file = Run({"render", "vx_smooth", "Input=loud.wav", "-o", "y.wav"});
    ASSERT_EQ(float_file.status, 0) << float_file.err;
    EXPECT_EQ(float_file.err.find("clipped"), std::string::npos) << float_file.err;
}

// An MP3's frame count is an estimate (here the header promises more than the cut file
// holds): the file is read to its end and rendered, not refused as cut short.
TEST_F(ToolTest, Mp3IsReadToItsEnd) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(Path("whole.mp3").c_str(), SFM_WRITE, &info);
    if (file == nullptr) GTEST_SKIP() << "this libsndfile writes no MP3";
    const std::vector<float> noise = Noise(44100, 6);
    sf_writef_float(file, noise.data(), static_cast<sf_count_t>(noise.size()));
    sf_close(file);
    const std::string whole = ReadText(Path("whole.mp3"));
    WriteText(Path("cut.mp3"), whole.substr(0, whole.size() * 7 / 10));
    const ToolRun run = Run({"render", "vx_smooth", "Input=cut.mp3", "-o", "x.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t frames = ReadMono("x.wav").size();
    EXPECT_GT(frames, 44100u / 2);
    EXPECT_LT(frames, 44100u);
}

// A patch is data, often someone else's: it writes inside its own folder (or --out-dir)
// only. An absolute path, a path climbing out, or a symbolic link leading out is refused in
// one line and nothing is written; --allow-outside lets the user say otherwise.
TEST_F(ToolTest, PatchOutputsStayInsideTheirFolder) {
    if (!HaveModules({"B-Aleator"})) GTEST_SKIP() << "B-Aleator.so not built";
    struct Case {
        std::string file;  // as the patch names it
        std::vector<std::string> options;
        std::string written;  // relative to the test folder; empty: refused
    };
    ::mkdir(Path("dl").c_str(), 0755);
    ASSERT_EQ(::symlink("..", Path("dl/up").c_str()), 0);
    const Case cases[] = {
        {"../song.wav", {}, ""},
        {Path("song.wav"), {}, ""},
        {"sub/../../song.wav", {}, ""},
        {"up/song.wav", {}, ""},
        {"sub/ok.wav", {}, "dl/sub/ok.wav"},
        {"../song.wav", {"--allow-outside"}, "song.wav"},
        {"ok.wav", {"--out-dir", "renders"}, "renders/ok.wav"},
        {"../song.wav", {"--out-dir", "renders"}, ""},
    };
    for (const Case& c : cases) {
        WriteText(Path("song.wav"), "a recording");
        WriteText(Path("dl/patch.json"),
                  R"({"length": "0.05s", "modules": [{"name": "n", "module": "B-Aleator",
                      "inputs": {"Mode": "Continuous"}}],
                      "outputs": [{"file": ")" +
                      c.file + R"(", "from": "n.Out"}]})");
        std::vector<std::string> args{"run", "dl/patch.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = Run(args);
        if (c.written.empty()) {
            EXPECT_EQ(run.status, 1) << c.file;
            EXPECT_NE(run.err.find("\"" + c.file + "\" is outside the folder"), std::string::npos)
                << run.err;
            std::ifstream song(Path("song.wav"));
            const std::string text((std::istreambuf_iterator<char>(song)), {});
            EXPECT_EQ(text, "a recording") << c.file;
        } else {
            EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
            EXPECT_EQ(ReadMono(c.written).size(), 2400u) << c.file;
        }
    }
}

// A module output that holds NaN or infinity is written as it came, named in one line (module,
// output, first sample, count), and fails the command unless --allow-nonfinite accepts it.
// The smoother with its rate pin unfed passes its input through, bad samples included.
TEST_F(ToolTest, NonFiniteOutputIsReportedAndFailsUnlessAllowed) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    std::vector<float> input = Noise(2000, 4);
    input[700] = std::nanf("");
    input[1500] = INFINITY;
    WriteMono("bad.wav", input);
    WriteText(Path("bad.json"), R"({
      "modules": [{"name": "smooth", "module": "vx_smooth",
                   "inputs": {"Input": {"file": "bad.wav"}}}],
      "outputs": [{"file": "patched.wav", "from": "smooth.Output"}]
    })");
    struct Case {
        std::vector<std::string> args;
        const char* written;
        const char* module;  // as the line names it
    };
    const Case cases[] = {
        {{"render", "vx_smooth", "Input=bad.wav", "-o", "rendered.wav"},
         "rendered.wav",
         "vx_smooth"},
        {{"run", "bad.json"}, "patched.wav", "smooth"},
    };
    for (const Case& c : cases) {
        for (const bool allowed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.args[0] << (allowed ? " --allow-nonfinite" : ""));
            std::vector<std::string> args = c.args;
            if (allowed) args.push_back("--allow-nonfinite");
            ::unlink(Path(c.written).c_str());
            const ToolRun run = Run(args);
            EXPECT_EQ(run.status, allowed ? 0 : 1) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(allowed ? "warning" : "error"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.module), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("'Output' wrote 2 non-finite samples, the first at sample 700"),
                      std::string::npos)
                << run.err;
            const std::vector<float> written = ReadMono(c.written);
            ASSERT_EQ(written.size(), input.size());
            EXPECT_TRUE(std::isnan(written[700]));
            EXPECT_EQ(written[1500], INFINITY);
            EXPECT_EQ(written[699], input[699]);
        }
    }
}

TEST_F(ToolTest, StereoFileFeedsTheChosenChannel) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    std::vector<float> interleaved;
    for (int i = 0; i < 100; ++i) {
        interleaved.push_back(0.25f);
        interleaved.push_back(static_cast<float>(i) / 100.0f);
    }
    WriteStereo(Path("stereo.wav"), interleaved);
    const ToolRun run = Run({"render", "vx_smooth", "Input=stereo.wav#2", "-o", "right.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> right = ReadMono("right.wav");
    ASSERT_EQ(right.size(), 100u);
    for (size_t i = 0; i < right.size(); ++i) EXPECT_EQ(right[i], interleaved[2 * i + 1]);
}

// A file as people have them: 22050 Hz, 16-bit, mono, of the type the extension names.
void WriteSpeechLike(const std::string& path, int format, int32_t frames) {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * i);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

int FileType(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    return info.format & SF_FORMAT_TYPEMASK;
}

// Without --rate the render runs at its input files' rate and says so; any type libsndfile
// reads is an input, and an output takes the type its extension names. The smoother with
// its rate pin unfed passes its input through, so the output equals the input.
TEST_F(ToolTest, RenderFollowsItsInputFiles) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    WriteSpeechLike(Path("speech.wav"), SF_FORMAT_WAV, 2205);
    WriteSpeechLike(Path("speech.flac"), SF_FORMAT_FLAC, 2205);
    const std::vector<float> original = vxhost::ReadAudioFile(Path("speech.wav")).samples;
    for (const auto& [input, output, type] : std::vector<std::tuple<std::string, std::string, int>>{
             {"speech.wav", "out.wav", SF_FORMAT_WAV},
             {"speech.flac", "out.flac", SF_FORMAT_FLAC},
             {"speech.wav", "out.aiff", SF_FORMAT_AIFF}}) {
        SCOPED_TRACE(input + " -> " + output);
        const ToolRun run = Run({"render", "vx_smooth", "Input=" + input, "-o", output});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("rendering at 22050 Hz"), std::string::npos) << run.err;
        EXPECT_EQ(FileType(Path(output)), type);
        const vxhost::AudioData out = vxhost::ReadAudioFile(Path(output));
        EXPECT_EQ(out.sample_rate, 22050);
        ASSERT_EQ(out.samples.size(), original.size());
        for (size_t i = 0; i < original.size(); ++i) {
            ASSERT_NEAR(out.samples[i], original[i], 1.0 / 32768) << "sample " << i;
        }
    }
    // Lossy types, so only their type and length: .ogg (listed by libsndfile as .oga) is Ogg
    // Vorbis, .mp3 MPEG layer III (its decoder may add frames), .opus Opus in Ogg, which codes
    // only some rates.
    for (const auto& [output, type] : std::vector<std::tuple<std::string, int>>{
             {"out.ogg", SF_FORMAT_OGG}, {"out.mp3", SF_FORMAT_MPEG}}) {
        SCOPED_TRACE(output);
        const ToolRun run = Run({"render", "vx_smooth", "Input=speech.wav", "-o", output});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FileType(Path(output)), type);
        const size_t frames = vxhost::ReadAudioFile(Path(output)).samples.size();
        EXPECT_GE(frames, original.size());
        if (type == SF_FORMAT_OGG) {
            EXPECT_EQ(frames, original.size());
        }
    }
    const ToolRun opus_refused = Run({"render", "vx_smooth", "Input=speech.wav", "-o", "o.opus"});
    EXPECT_NE(opus_refused.status, 0);
    EXPECT_NE(opus_refused.err.find("48000"), std::string::npos) << opus_refused.err;
    EXPECT_FALSE(Exists(Path("o.opus")));
    const ToolRun opus = Run(
        {"render", "vx_smooth", "Input=speech.wav", "-r", "48000", "--resample", "-o", "o.opus"});
    ASSERT_EQ(opus.status, 0) << opus.err;
    EXPECT_EQ(FileType(Path("o.opus")), SF_FORMAT_OGG);
    // An explicit rate still refuses a file at another.
    const ToolRun refused =
        Run({"render", "vx_smooth", "Input=speech.wav", "-r", "48000", "-o", "x.wav"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("22050 Hz"), std::string::npos) << refused.err;
}

// Interleaved 32-bit float frames in a WAV file of any channel count and rate.
void WriteChannels(const std::string& path, int32_t channels, int32_t rate,
                   const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(),
                    static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(file);
}

// A file of several channels without a channel pick runs the module once per channel, the
// other inputs shared: channel c of the output is the mono render of channel c.
struct SplitCase {
    const char* name;
    const char* module;
    std::vector<std::string> shared;        // inputs every channel's instance takes
    std::vector<std::string> multichannel;  // PIN=FILE inputs split by channel
    int32_t channels;
};

TEST_F(ToolTest, MultichannelInputRunsOneInstancePerChannel) {
    if (!HaveModules({"vx_smooth", "ladder"})) GTEST_SKIP() << "modules not built";
    WriteChannels(Path("stereo.wav"), 2, 22050, Noise(2 * 3000, 7));
    WriteChannels(Path("pitch.wav"), 2, 22050, Noise(2 * 3000, 8));
    WriteChannels(Path("quad.wav"), 4, 22050, Noise(4 * 1000, 9));
    // Longer than the stretch of a file read at a time, so both instances read on together.
    WriteChannels(Path("long.wav"), 2, 22050, Noise(2 * 100000, 10));
    const std::vector<SplitCase> cases = {
        {"smoother, stereo", "vx_smooth", {"Smooth Rate=2V"}, {"Input=stereo.wav"}, 2},
        {"ladder, stereo with shared automation",
         "ladder",
         {"Pitch=ramp:0=3V,3000smp=8V", "Resonance=7V"},
         {"Signal=stereo.wav"},
         2},
        {"ladder, two stereo inputs paired",
         "ladder",
         {"Resonance=5V"},
         {"Signal=stereo.wav", "Pitch=pitch.wav"},
         2},
        {"smoother, four channels", "vx_smooth", {"Smooth Rate=1V"}, {"Input=quad.wav"}, 4},
        {"ladder, long stereo", "ladder", {"Pitch=6V"}, {"Signal=long.wav"}, 2},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"render", c.module, "-b", "100"};
        args.insert(args.end(), c.shared.begin(), c.shared.end());
        args.insert(args.end(), c.multichannel.begin(), c.multichannel.end());
        args.insert(args.end(), {"-o", "split.wav"});
        const ToolRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(", " + std::to_string(c.channels) + " channels)"), std::string::npos)
            << run.out;
        const vxhost::AudioData split = vxhost::ReadAudioFile(Path("split.wav"));
        ASSERT_EQ(split.channels, c.channels);
        EXPECT_EQ(split.sample_rate, 22050);
        for (int32_t channel = 1; channel <= c.channels; ++channel) {
            std::vector<std::string> mono{"render", c.module, "-b", "100"};
            mono.insert(mono.end(), c.shared.begin(), c.shared.end());
            for (const std::string& input : c.multichannel) {
                mono.push_back(input + "#" + std::to_string(channel));
            }
            mono.insert(mono.end(), {"-o", "mono.wav"});
            const ToolRun single = Run(mono);
            ASSERT_EQ(single.status, 0) << single.err;
            const std::vector<float> expected = ReadMono("mono.wav");
            ASSERT_EQ(static_cast<int64_t>(expected.size()), split.frames);
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(split.samples[i * static_cast<size_t>(c.channels) +
                                        static_cast<size_t>(channel - 1)],
                          expected[i])
                    << "channel " << channel << " sample " << i;
            }
        }
    }
}

// With --resample, files at another rate than the render's are converted (the render takes
// --rate, else the highest input rate) and named in one line; the converted sine keeps its
// shape at the new rate.
struct ResampleCase {
    const char* name;
    std::vector<std::string> args;
    int32_t rate;         // the render's
    const char* says;     // the note naming the converted files
    int32_t notes;        // lines on stderr
    bool passes_through;  // the output is the converted sine
};

TEST_F(ToolTest, ResampleConvertsInputsToTheRenderRate) {
    if (!HaveModules({"vx_smooth", "ladder"})) GTEST_SKIP() << "modules not built";
    WriteSpeechLike(Path("speech.wav"), SF_FORMAT_WAV, 2205);
    WriteMono("pitch44.wav", std::vector<float>(4410, 0.5f), 44100.0f);
    WriteText(Path("patch.json"), R"({"sample_rate": 48000, "modules": [{"name": "a",
               "module": "vx_smooth", "inputs": {"Input": "speech.wav"}}],
               "outputs": [{"file": "out.wav", "from": "a.Output"}]})");
    const std::vector<ResampleCase> cases = {
        {"render at -r",
         {"render", "vx_smooth", "Input=speech.wav", "-r", "48000", "--resample", "-o", "out.wav"},
         48000,
         "resampled to 48000 Hz: 'speech.wav' (22050 Hz)",
         1,
         true},
        {"render at the highest input rate",
         {"render", "vx_smooth", "Input=speech.wav", "Smooth Rate=pitch44.wav", "--resample", "-o",
          "out.wav"},
         44100,
         "resampled to 44100 Hz: 'speech.wav' (22050 Hz)",
         2,
         false},
        {"patch at its rate",
         {"run", "patch.json", "--resample"},
         48000,
         "resampled to 48000 Hz: 'speech.wav' (22050 Hz)",
         1,
         true},
    };
    for (const ResampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Run(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.notes) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        const vxhost::AudioData out = vxhost::ReadAudioFile(Path("out.wav"));
        EXPECT_EQ(out.sample_rate, c.rate);
        const double ratio = c.rate / 22050.0;
        EXPECT_NEAR(static_cast<double>(out.frames), 2205 * ratio, 2.0);
        if (!c.passes_through) continue;
        // Away from the ends, where the converter's filter runs into silence.
        for (int64_t j = out.frames / 4; j < 3 * out.frames / 4; ++j) {
            const double expected = 0.5 * std::sin(0.05 * static_cast<double>(j) / ratio);
            ASSERT_NEAR(out.samples[static_cast<size_t>(j)], expected, 2e-3) << "sample " << j;
        }
    }
}

// Input files are read as the render goes: rendering a long file takes no more memory than
// rendering its first second, and that second reads only its part of the file. Twenty minutes
// of 16-bit stereo at 48 kHz are 460 MB as floats, over three times the ceiling (which leaves
// room for a sanitizer's own memory).
TEST_F(ToolTest, LongInputStreamsInFlatMemoryAndShortRenderReadsOnlyItsPart) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    constexpr int64_t kFrames = int64_t{20} * 60 * 48000;
    constexpr int64_t kFileBytes = kFrames * 2 * 2;
    constexpr long kCeilingKib = 128 * 1024;
    constexpr long kGrowthKib = 16 * 1024;  // over the one-second render
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(Path("long.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // One buffer for every second: the test process stays small, and the program it starts
    // begins its count of resident memory from what this process holds when it forks (under
    // AddressSanitizer a buffer per second would leave hundreds of MB in its quarantine).
    std::vector<float> second(2 * 48000);
    for (int64_t written = 0; written < kFrames; written += 48000) {
        FillNoise(second, static_cast<uint32_t>(written / 48000));
        ASSERT_EQ(sf_writef_float(file, second.data(), 48000), 48000);
    }
    sf_close(file);

    const ToolRun first = Run({"render", "vx_smooth", "Input=long.wav", "-l", "1s", "-o", "x.wav"});
    ASSERT_EQ(first.status, 0) << first.err;
    const vxhost::AudioData first_second = vxhost::ReadAudioFile(Path("x.wav"));
    const std::vector<float> written = Noise(2 * 48000, 0);
    ASSERT_EQ(first_second.samples.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_NEAR(first_second.samples[i], written[i], 1.0 / 32768) << "sample " << i;
    }
    if (first.bytes_read >= 0) {
        EXPECT_LT(first.bytes_read, kFileBytes / 50);
    }

    const ToolRun whole =
        Run({"render", "vx_smooth", "Input=long.wav", "--format", "pcm16", "-o", "out.wav"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(vxhost::AudioFileHeader(Path("out.wav")).frames, kFrames);
    EXPECT_LT(whole.peak_kib, kCeilingKib);
    EXPECT_LT(whole.peak_kib - first.peak_kib, kGrowthKib)
        << whole.peak_kib << " KiB for the whole file, " << first.peak_kib
        << " KiB for its first second";
}

// A WAV file that holds less than its header promises (a copy or a recording cut off) is read
// as far as it goes, said in one line naming the file and both lengths.
TEST_F(ToolTest, CutShortWavIsSaidAndReadAsFarAsItGoes) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    const std::vector<float> input = Noise(48000, 12);
    WriteMono("whole.wav", input);
    const std::string whole = ReadText(Path("whole.wav"));
    // Float samples end the file: cut it 0.4 s of them short.
    WriteText(Path("cut.wav"), whole.substr(0, whole.size() - 19200 * sizeof(float)));
    const ToolRun run = Run({"render", "vx_smooth", "Input=cut.wav", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("warning: 'cut.wav' is cut short: its header promises 1.0 s, the file "
                           "holds 0.600 s; reading what is there"),
              std::string::npos)
        << run.err;
    const std::vector<float> out = ReadMono("out.wav");
    ASSERT_EQ(out.size(), 28800u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
}

// --resample converts a file as it is read, in pieces: the same frames, and as many, as the
// conversion of the whole file at once, also where the file's end falls on a whole output
// frame (whole seconds), which only a conversion can count. The smoother with its rate pin
// unfed passes its input through unchanged.
TEST_F(ToolTest, ResamplingAsTheRenderGoesEqualsConvertingTheWholeFile) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    struct Case {
        int32_t from;
        int32_t to;
        int32_t channels;
        int32_t frames;
    };
    const Case cases[] = {
        {22050, 48000, 1, 100000}, {44100, 48000, 1, 441000}, {48000, 44100, 2, 70001},
        {96000, 44100, 1, 192000}, {11025, 48000, 2, 33075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " Hz -> " << c.to << " Hz, " << c.channels
                                        << " channels, " << c.frames << " frames");
        WriteChannels(Path("in.wav"), c.channels, c.from,
                      Noise(static_cast<size_t>(c.frames * c.channels), 13));
        const vxhost::AudioData expected =
            vxhost::ResampleAudio(vxhost::ReadAudioFile(Path("in.wav")), c.to, Path("in.wav"));
        const ToolRun run = Run({"render", "vx_smooth", "Input=in.wav", "-r", std::to_string(c.to),
                                 "--resample", "-o", "out.wav"});
        ASSERT_EQ(run.status, 0) << run.err;
        const vxhost::AudioData out = vxhost::ReadAudioFile(Path("out.wav"));
        ASSERT_EQ(out.frames, expected.frames);
        ASSERT_EQ(out.channels, c.channels);
        for (size_t i = 0; i < out.samples.size(); ++i) {
            ASSERT_EQ(out.samples[i], expected.samples[i]) << "sample " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bad input: one line naming the culprit, non-zero exit, nothing left behind.

struct BadInputCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // the line must contain this
};

TEST_F(ToolTest, BadInputGivesOneLineAndLeavesNoOutput) {
    if (!HaveModules({"ladder", "contour", "vx_smooth"})) GTEST_SKIP() << "modules not built";
    WriteMono("in.wav", Noise(1000, 1));
    WriteMono("in44.wav", Noise(1000, 1), 44100.0f);
    WriteStereo(Path("stereo.wav"), Noise(2000, 2));
    WriteText(Path("notaudio.wav"), "this is text, not audio\n");
    WriteText(Path("bad.json"), "{ \"modules\": [ }");
    WriteText(Path("unknown-key.json"),
              R"({"modules": [{"name": "a", "module": "vx_smooth", "inptus": {}}]})");
    WriteText(Path("unknown-source.json"), R"({"modules": [{"name": "a", "module": "vx_smooth",
               "inputs": {"Input": {"from": "b.Output"}}}],
               "outputs": [{"file": "x.wav", "from": "a.Output"}]})");
    WriteText(Path("cycle.json"), R"({"length": "100smp", "modules": [
               {"name": "head", "module": "vx_smooth", "inputs": {}},
               {"name": "a", "module": "vx_smooth", "inputs": {"Input": {"from": "c.Output"}}},
               {"name": "b", "module": "vx_smooth", "inputs": {"Input": {"from": "a.Output"}}},
               {"name": "c", "module": "vx_smooth", "inputs": {"Input": {"from": "b.Output"}}}],
               "outputs": [{"file": "x.wav", "from": "c.Output"}]})");
    WriteText(Path("wired-list.json"), R"({"length": "100smp", "modules": [
               {"name": "s", "module": "vx_smooth", "inputs": {}},
               {"name": "g", "module": "contour", "inputs": {"Math": {"from": "s.Output"}}}],
               "outputs": [{"file": "x.wav", "from": "g.Output"}]})");
    WriteText(Path("no-outputs.json"),
              R"({"length": "100smp", "modules": [{"name": "a", "module": "vx_smooth"}]})");
    WriteText(Path("fractional-rate.json"),
              R"({"sample_rate": 12345.5, "length": "1s", "modules": [{"name": "a",
                  "module": "vx_smooth"}], "outputs": [{"file": "x.wav", "from": "a.Output"}]})");
    WriteText(Path("two-kinds.json"), R"({"length": "100smp", "modules": [{"name": "a",
               "module": "vx_smooth", "inputs": {"Input": {"file": "in.wav", "ramp": [[0, 1]]}}}],
               "outputs": [{"file": "x.wav", "from": "a.Output"}]})");
    WriteText(Path("stereo.json"), R"({"modules": [{"name": "a", "module": "vx_smooth",
               "inputs": {"Input": "stereo.wav"}}],
               "outputs": [{"file": "x.wav", "from": "a.Output"}]})");
    WriteText(Path("rates.json"), R"({"modules": [{"name": "a", "module": "ladder",
               "inputs": {"Signal": "in.wav", "Pitch": "in44.wav"}}],
               "outputs": [{"file": "x.wav", "from": "a.Output"}]})");
    WriteChannels(Path("three.wav"), 3, 48000, Noise(3000, 3));
    ::mkdir(Path("folder.wav").c_str(), 0755);
    const std::set<std::string> before = Listing(m_dir);

    const std::vector<BadInputCase> cases = {
        {"missing input file",
         {"render", "ladder", "Signal=gone.wav", "-o", "x.wav"},
         "'gone.wav'"},
        {"not audio", {"render", "ladder", "Signal=notaudio.wav", "-o", "x.wav"}, "notaudio.wav"},
        {"stereo without channel in a patch", {"run", "stereo.json"}, "has 2 channels"},
        {"channel counts differ",
         {"render", "ladder", "Signal=stereo.wav", "Pitch=three.wav", "-o", "x.wav"},
         "multichannel inputs must have the same count"},
        {"patch files disagree on the rate", {"run", "rates.json"}, "44100 Hz"},
        {"channel out of range",
         {"render", "ladder", "Signal=stereo.wav#3", "-o", "x.wav"},
         "no channel 3"},
        {"wrong sample rate",
         {"render", "ladder", "Signal=in44.wav", "-r", "48000", "-o", "x.wav"},
         "44100 Hz"},
        {"files disagree on the rate",
         {"render", "ladder", "Signal=in44.wav", "Pitch=in.wav", "-o", "x.wav"},
         "the input files disagree on the sample rate ('in44.wav' 44100 Hz, 'in.wav' 48000 Hz)"},
        {"unknown module", {"render", "nosuch", "-o", "x.wav", "--length", "10smp"}, "'nosuch'"},
        {"fractional rate",
         {"render", "ladder", "Signal=in.wav", "-r", "12345.5", "-o", "x.wav"},
         "a sample rate is a whole number of Hz"},
        {"fractional rate in a patch",
         {"run", "fractional-rate.json"},
         "sample_rate: expected a whole number of Hz"},
        {"fractional rate of a response",
         {"response", "ladder", "-r", "12345.5", "-o", "r.png"},
         "a sample rate is a whole number of Hz"},
        {"misspelt module",
         {"render", "lader", "-o", "x.wav", "--length", "10smp"},
         "unknown module 'lader' (did you mean 'ladder'?)"},
        {"misspelt output pin",
         {"render", "ladder", "Signal=in.wav", "-o", "Out=x.wav"},
         "ladder has no output named 'Out' (outputs: Output; ./Out=x.wav names a file)"},
        {"misspelt output pin, near one",
         {"render", "contour", "In=in.wav", "-o", "Ouptut=x.wav"},
         "(did you mean 'Output'? outputs: Output, Preroll;"},
        {"misspelt item",
         {"render", "contour", "In=in.wav", "Math=rsm", "-o", "Output=x.wav"},
         "no item 'rsm' (did you mean 'rms'? items: peak, avgabs, rms)"},
        {"input pin as output",
         {"render", "ladder", "Signal=in.wav", "-o", "Signal=x.wav"},
         "ladder has no output named 'Signal'"},
        {"not a module", {"render", "in.wav", "-o", "x.wav", "--length", "10smp"}, "in.wav"},
        {"unknown pin",
         {"render", "ladder", "Pich=5V", "Signal=in.wav", "-o", "x.wav"},
         "no input pin 'Pich' (did you mean 'Pitch'? inputs: Signal, Pitch"},
        {"output as input",
         {"render", "ladder", "Output=5V", "Signal=in.wav", "-o", "x.wav"},
         "no input pin 'Output'"},
        {"unknown label",
         {"render", "ladder", "Filter Tap=6", "Signal=in.wav", "-o", "x.wav"},
         "no item '6' (items: 2, 3, 4, 5, X)"},
        {"ramp on a list",
         {"render", "contour", "Math=ramp:0=rms,10smp=peak", "In=in.wav", "-o", "Output=x.wav"},
         "'Math'"},
        {"bad value", {"render", "ladder", "Pitch=5X", "Signal=in.wav", "-o", "x.wav"}, "'5X'"},
        {"bad automation",
         {"render", "ladder", "Pitch=step:0=1V,later", "Signal=in.wav", "-o", "x.wav"},
         "TIME=VALUE"},
        {"time going back",
         {"render", "ladder", "Pitch=step:100smp=1V,50smp=2V", "Signal=in.wav", "-o", "x.wav"},
         "must not go back"},
        {"fed twice",
         {"render", "ladder", "Pitch=1V", "pitch=2V", "Signal=in.wav", "-o", "x.wav"},
         "fed twice"},
        {"no length", {"render", "ladder", "Pitch=1V", "-o", "x.wav"}, "--length"},
        {"ambiguous output",
         {"render", "contour", "In=in.wav", "-o", "x.wav"},
         "several outputs (Output, Preroll)"},
        {"path through a file",
         {"render", "ladder", "Signal=in.wav", "-o", "in.wav/x.wav"},
         "'in.wav' is not a folder"},
        {"output is a folder",
         {"render", "ladder", "Signal=in.wav", "-o", "folder.wav"},
         "'folder.wav'"},
        {"not an audio file name", {"render", "ladder", "Signal=in.wav", "-o", "x.txt"}, "x.txt"},
        {"missing patch", {"run", "gone.json"}, "'gone.json'"},
        {"malformed patch", {"run", "bad.json"}, "patch 'bad.json': not valid JSON"},
        {"unknown patch key",
         {"run", "unknown-key.json"},
         "modules[0]: unknown key 'inptus' (valid: name, module, inputs)"},
        {"unknown source module", {"run", "unknown-source.json"}, "no module named 'b'"},
        {"cycle",
         {"run", "cycle.json"},
         "connections form a cycle: a.Output -> b.Input, b.Output -> c.Input, c.Output -> a.Input"},
        {"wired list pin", {"run", "wired-list.json"}, "'Math' is a setting"},
        {"no outputs", {"run", "no-outputs.json"}, "no \"outputs\""},
        {"two source kinds", {"run", "two-kinds.json"}, "modules[0].inputs.Input"},
        {"bad option", {"render", "ladder", "--block", "0", "-o", "x.wav"}, "--block"},
        {"response label",
         {"response", "ladder", "--each", "Filter Tap=2,9", "-o", "r.png"},
         "no item '9'"},
        {"response picture name", {"response", "ladder", "-o", "r.jpg"}, "r.jpg"},
    };
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Run(c.args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("vxhost: error: ", 0), 0u) << run.err;
        EXPECT_EQ(Listing(m_dir), before) << "left files behind";
    }
}

// Where the picture is part of what the command makes (a response's data and picture, the
// demo's examples), a failure after some files are complete still leaves none of them
// behind, nor the folders made for them.
TEST_F(ToolTest, FailedPictureLeavesNoOutputs) {
    if (!HaveModules({"B-Aleator", "ladder", "contour", "vx_smooth"})) {
        GTEST_SKIP() << "modules not built";
    }
    const std::set<std::string> before = Listing(m_dir);
    ::setenv("VXHOST_PYTHON", "/bin/false", 1);
    for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"response", "ladder", "-o", "r.png", "-n", "1024"}, "cannot draw 'r.png'"},
             {{"demo", "made/demo"}, "cannot draw"}}) {
        SCOPED_TRACE(args.front());
        const ToolRun run = Run(args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(Listing(m_dir), before);
    }
    ::unsetenv("VXHOST_PYTHON");
}

// ---------------------------------------------------------------------------------------------
// Pictures of renders

// Every column of one channel of a trace holds exactly the lowest and highest of the samples
// it covers, and no column is empty.
void ExpectColumnsOf(const vxhost::WaveOverview& overview, const vxhost::TraceChannel& channel,
                     const std::function<float(int64_t)>& sample) {
    const auto columns = static_cast<size_t>(overview.Columns());
    ASSERT_EQ(channel.minimum.size(), columns);
    ASSERT_EQ(channel.maximum.size(), columns);
    for (int32_t c = 0; c < overview.Columns(); ++c) {
        ASSERT_LT(overview.ColumnStart(c), overview.ColumnStart(c + 1)) << "column " << c;
        float lowest = INFINITY;
        float highest = -INFINITY;
        for (int64_t i = overview.ColumnStart(c); i < overview.ColumnStart(c + 1); ++i) {
            lowest = std::min(lowest, sample(i));
            highest = std::max(highest, sample(i));
        }
        ASSERT_EQ(channel.minimum[static_cast<size_t>(c)], lowest) << "column " << c;
        ASSERT_EQ(channel.maximum[static_cast<size_t>(c)], highest) << "column " << c;
    }
}

// The overview a render keeps for its picture has a trace for every input fed by something
// that changes and every output, each with all its channels: a stereo file silent on the
// left shows a flat left and a moving right, a ramp and the items of list steps show as
// they were given, and a constant shows nothing.
TEST_F(ToolTest, OverviewHasEveryChannelOfEveryChangingInputAndOutput) {
    if (!HaveModules({"ladder"})) GTEST_SKIP() << "ladder.so not built";
    const std::vector<float> right = Noise(5000, 11);
    std::vector<float> interleaved;
    for (float sample : right) interleaved.insert(interleaved.end(), {0.0f, sample});
    WriteStereo(Path("stereo.wav"), interleaved);
    vxhost::Patch patch = vxhost::ParsePatchText(R"({"modules": [{"name": "f", "module": "ladder",
        "inputs": {"Signal": {"file": "stereo.wav"}, "Pitch": {"ramp": [[0, "2V"], ["5000smp", "8V"]]},
                   "Resonance": "7V", "Filter Tap": {"steps": [[0, "2"], ["2500smp", "X"]]}}}],
        "outputs": [{"file": "kept.wav", "from": "f.Output"}]})",
                                                 "p.json", m_dir);
    patch.sinks.front().path.clear();  // kept in memory, to compare with
    vxhost::WaveOverview overview;
    vxhost::RenderOptions options;
    options.module_dirs = {VX_MODULE_DIR};
    options.split_channels = true;
    options.overview = &overview;
    const vxhost::RenderResult result = vxhost::RenderPatch(patch, options);
    ASSERT_EQ(result.channels, 2);
    EXPECT_EQ(overview.Frames(), 5000);
    EXPECT_EQ(overview.SampleRate(), 48000.0f);
    ASSERT_EQ(overview.Columns(), vxhost::WaveOverview::kDefaultColumns);

    using vxhost::TraceKind;
    struct Expected {
        TraceKind kind;
        const char* name;
        const char* source;
        bool items;
        size_t channels;
    };
    const std::vector<Expected> expected = {
        {TraceKind::kInput, "f.Signal", "stereo.wav", false, 2},
        {TraceKind::kInput, "f.Pitch", "ramp", false, 1},
        {TraceKind::kInput, "f.Filter Tap", "steps", true, 1},
        {TraceKind::kOutput, "f.Output", "", false, 2},
    };
    const std::vector<vxhost::WaveTrace>& traces = overview.Traces();
    ASSERT_EQ(traces.size(), expected.size());
    for (size_t t = 0; t < traces.size(); ++t) {
        SCOPED_TRACE(expected[t].name);
        EXPECT_EQ(traces[t].kind, expected[t].kind);
        EXPECT_EQ(traces[t].name, expected[t].name);
        EXPECT_EQ(traces[t].source, expected[t].source);
        EXPECT_EQ(traces[t].items, expected[t].items);
        EXPECT_EQ(traces[t].channels.size(), expected[t].channels);
    }
    ASSERT_EQ(traces[0].channels.size(), 2u);
    ExpectColumnsOf(overview, traces[0].channels[0], [](int64_t) { return 0.0f; });
    ExpectColumnsOf(overview, traces[0].channels[1],
                    [&](int64_t i) { return right[static_cast<size_t>(i)]; });
    // The ramp climbs: each column spans its value at the first sample to that at the last.
    const vxhost::TraceChannel& pitch = traces[1].channels.at(0);
    for (int32_t c = 0; c < overview.Columns(); ++c) {
        const auto ramp = [](int64_t i) { return 0.2 + 0.6 * static_cast<double>(i) / 5000.0; };
        ASSERT_NEAR(pitch.minimum[static_cast<size_t>(c)], ramp(overview.ColumnStart(c)), 1e-6);
        ASSERT_NEAR(pitch.maximum[static_cast<size_t>(c)], ramp(overview.ColumnStart(c + 1) - 1),
                    1e-6);
    }
    // Items 2 (value 0), then X (value 4) from sample 2500.
    ExpectColumnsOf(overview, traces[2].channels.at(0),
                    [](int64_t i) { return i < 2500 ? 0.0f : 4.0f; });
    const std::vector<float>& output = result.captured.at("f.Output");
    ASSERT_EQ(output.size(), 2u * 5000u);
    for (size_t c = 0; c < 2; ++c) {
        ExpectColumnsOf(overview, traces[3].channels.at(c),
                        [&](int64_t i) { return output[static_cast<size_t>(i) * 2 + c]; });
    }
    EXPECT_GT(*std::max_element(traces[3].channels[1].maximum.begin(),
                                traces[3].channels[1].maximum.end()),
              0.0f);
}

// However long the render, the overview has the same number of columns (one per sample for
// renders shorter than that), and each still holds the extremes of exactly its samples.
TEST_F(ToolTest, OverviewKeepsItsColumnsWhateverTheLength) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    struct LengthCase {
        int64_t frames;
        int32_t max_columns;
        int32_t columns;
    };
    for (const LengthCase& c : std::vector<LengthCase>{{1, 2000, 1},
                                                       {700, 2000, 700},
                                                       {2000, 2000, 2000},
                                                       {2001, 2000, 2000},
                                                       {100000, 333, 333},
                                                       {48000 * 30, 2000, 2000}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " samples");
        // With its rate pin unfed the smoother passes its input through, so the input's
        // columns and the output's are both those of what the output holds.
        const std::string end = std::to_string(c.frames);
        vxhost::Patch patch = vxhost::ParsePatchText(
            R"({"modules": [{"name": "s", "module": "vx_smooth", "inputs": {"Input": {"ramp":
                [[0, "-5V"], [")" +
                std::to_string(c.frames / 3) + R"(smp", "10V"], [")" + end + R"(smp", "-10V"]]}}}],
                "outputs": [{"file": "kept.wav", "from": "s.Output"}], "length": ")" +
                end + "smp\"}",
            "p.json", m_dir);
        patch.sinks.front().path.clear();
        vxhost::WaveOverview overview(c.max_columns);
        vxhost::RenderOptions options;
        options.module_dirs = {VX_MODULE_DIR};
        options.overview = &overview;
        const vxhost::RenderResult result = vxhost::RenderPatch(patch, options);
        const std::vector<float>& output = result.captured.at("s.Output");
        ASSERT_EQ(static_cast<int64_t>(output.size()), c.frames);
        EXPECT_EQ(overview.Frames(), c.frames);
        EXPECT_EQ(overview.Columns(), c.columns);
        EXPECT_EQ(overview.ColumnStart(0), 0);
        EXPECT_EQ(overview.ColumnStart(overview.Columns()), c.frames);
        ASSERT_EQ(overview.Traces().size(), 2u);
        for (const vxhost::WaveTrace& trace : overview.Traces()) {
            SCOPED_TRACE(trace.name);
            ASSERT_EQ(trace.channels.size(), 1u);
            ExpectColumnsOf(overview, trace.channels[0],
                            [&](int64_t i) { return output[static_cast<size_t>(i)]; });
        }
    }
}

// What the command hands the plot script names every input and output with what feeds or
// takes it, and carries all their channels. A stand-in interpreter keeps that data file;
// the command leaves nothing else of it behind.
struct PictureCase {
    const char* name;
    std::vector<std::string> args;
    // (kind, name, source, channels) of each trace, in order
    std::vector<std::tuple<std::string, std::string, std::string, size_t>> traces;
};

TEST_F(ToolTest, PictureDataNamesEveryInputAndCarriesEveryChannel) {
    if (!HaveModules({"B-Aleator", "ladder"})) GTEST_SKIP() << "modules not built";
    std::vector<float> interleaved;
    for (float sample : Noise(3000, 12)) interleaved.insert(interleaved.end(), {0.0f, sample});
    WriteStereo(Path("stereo.wav"), interleaved);
    WriteMono("pitch.wav", Noise(3000, 13));
    WriteText(Path("p.json"), R"({"length": "1000smp", "modules": [
        {"name": "noise", "module": "B-Aleator", "inputs": {"Mode": "Continuous"}},
        {"name": "f", "module": "ladder", "inputs": {"Signal": {"file": "stereo.wav", "channel": 2},
                  "Pitch": {"from": "noise.Out", "scale": 0.4, "offset": "6V"}}}],
        "outputs": [{"file": "f.wav", "from": "f.Output"}, {"file": "n.wav", "from": "noise.Out"}]})");
    WriteText(Path("fake-python"),
              "#!/bin/sh\n# argv: script, mode, picture, title, data\n"
              "cp \"$5\" kept.json && echo picture > \"$3\"\n");
    ASSERT_EQ(::chmod(Path("fake-python").c_str(), 0755), 0);
    const std::vector<PictureCase> cases = {
        {"stereo file and a ramp",
         {"render", "ladder", "Signal=stereo.wav", "Pitch=ramp:0=2V,3000smp=8V", "Resonance=6V",
          "-o", "out.wav", "--plot", "p.png"},
         {{"input", "Signal", "stereo.wav", 2},
          {"input", "Pitch", "ramp", 1},
          {"output", "Output", "out.wav", 2}}},
        {"picked channel and a file",
         {"render", "ladder", "Signal=stereo.wav#2", "Pitch=pitch.wav", "-o", "out.wav", "--plot",
          "p.png"},
         {{"input", "Signal", "stereo.wav#2", 1},
          {"input", "Pitch", "pitch.wav", 1},
          {"output", "Output", "out.wav", 1}}},
        {"patch",
         {"run", "p.json", "--plot", "p.png"},
         {{"input", "f.Signal", "stereo.wav#2", 1},
          {"input", "f.Pitch", "noise.Out x0.4 +6V", 1},
          {"output", "f.Output", "f.wav", 1},
          {"output", "noise.Out", "n.wav", 1}}},
    };
    ::setenv("VXHOST_PYTHON", Path("fake-python").c_str(), 1);
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Run(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("wrote p.png"), std::string::npos) << run.out;
        EXPECT_EQ(ReadText(Path("p.png")), "picture\n");
        for (const std::string& name : Listing(m_dir)) {
            EXPECT_EQ(name.find(".vxhost-"), std::string::npos) << "left behind: " << name;
        }
        const nlohmann::json data = nlohmann::json::parse(ReadText(Path("kept.json")));
        const int64_t frames = data.at("frames");
        const size_t columns = data.at("columns");
        EXPECT_EQ(columns, std::min<size_t>(2000, static_cast<size_t>(frames)));
        const nlohmann::json& traces = data.at("traces");
        ASSERT_EQ(traces.size(), c.traces.size()) << traces.dump();
        for (size_t t = 0; t < traces.size(); ++t) {
            const auto& [kind, name, source, channels] = c.traces[t];
            SCOPED_TRACE(name);
            EXPECT_EQ(traces[t].at("kind"), kind);
            EXPECT_EQ(traces[t].at("name"), name);
            EXPECT_EQ(traces[t].at("source"), source);
            for (const char* bound : {"minimum", "maximum"}) {
                const nlohmann::json& values = traces[t].at(bound);
                ASSERT_EQ(values.size(), channels);
                for (const nlohmann::json& channel : values) EXPECT_EQ(channel.size(), columns);
            }
            // The left of the stereo file is silent and the right is not: both are drawn.
            if (source == "stereo.wav") {
                const nlohmann::json& highest = traces[t].at("maximum");
                EXPECT_TRUE(std::all_of(highest[0].begin(), highest[0].end(),
                                        [](const nlohmann::json& v) { return v == 0.0; }));
                EXPECT_TRUE(std::any_of(highest[1].begin(), highest[1].end(),
                                        [](const nlohmann::json& v) { return v > 0.1; }));
            }
        }
    }
    // The real plot script draws the same into a PNG file.
    ::unsetenv("VXHOST_PYTHON");
    const ToolRun drawn = Run(cases.front().args);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(ReadText(Path("p.png")).substr(0, 4), "\x89PNG");
}

// A picture drawn from a render comes after its audio: when it cannot be drawn the audio files
// stay, complete, and the command fails with one line naming the picture and why. Nothing of
// the picture is left, not even the folders made for it.
TEST_F(ToolTest, FailedPictureLeavesTheAudio) {
    if (!HaveModules({"ladder"})) GTEST_SKIP() << "ladder.so not built";
    WriteMono("in.wav", Noise(500, 4));
    WriteText(Path("p.json"), R"({"modules": [{"name": "f", "module": "ladder",
               "inputs": {"Signal": {"file": "in.wav"}}}],
               "outputs": [{"file": "new/f.wav", "from": "f.Output"}]})");
    WriteText(Path("failing-python"),
              "#!/bin/sh\necho 'Traceback: ...' >&2\n"
              "echo 'no room for pictures here' >&2\nexit 1\n");
    ASSERT_EQ(::chmod(Path("failing-python").c_str(), 0755), 0);
    struct FailedPictureCase {
        std::string interpreter;
        std::vector<std::string> args;
        std::string audio;  // the audio file written
        std::string says;
    };
    const std::vector<FailedPictureCase> cases = {
        {"/bin/false",
         {"render", "ladder", "Signal=in.wav", "-o", "out.wav", "--plot", "new/dir/p.png"},
         "out.wav",
         "cannot draw 'new/dir/p.png': "},
        {Path("failing-python"),
         {"run", "p.json", "--plot", "p.png"},
         "new/f.wav",
         "cannot draw 'p.png': no room for pictures here"},
    };
    const std::set<std::string> before = Listing(m_dir);
    for (const FailedPictureCase& c : cases) {
        SCOPED_TRACE(c.args.front());
        ::setenv("VXHOST_PYTHON", c.interpreter.c_str(), 1);
        const ToolRun run = Run(c.args);
        ::unsetenv("VXHOST_PYTHON");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("wrote " + c.audio), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(".png"), std::string::npos) << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vxhost: error: " + c.says, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("the audio files are written"), std::string::npos) << run.err;
        const std::vector<float> audio = ReadMono(c.audio);
        EXPECT_EQ(audio.size(), 500u);
        std::set<std::string> expected = before;
        expected.insert(c.audio.substr(0, c.audio.find('/')));
        EXPECT_EQ(Listing(m_dir), expected);
        if (c.audio.find('/') != std::string::npos) {
            EXPECT_EQ(Listing(Path("new")), std::set<std::string>{"f.wav"});
        }
        std::system(("rm -rf '" + Path("out.wav") + "' '" + Path("new") + "'").c_str());
    }
}

// No output overwrites an input or another output, however the two are spelled: the command
// refuses in one line before writing anything, and the input stays as it was.
TEST_F(ToolTest, OutputsNeverReplaceInputsOrEachOther) {
    if (!HaveModules({"ladder", "vx_smooth"})) GTEST_SKIP() << "modules not built";
    WriteMono("good.wav", Noise(300, 5));
    ASSERT_EQ(::symlink("good.wav", Path("link.wav").c_str()), 0);
    ASSERT_EQ(::link(Path("good.wav").c_str(), Path("hard.wav").c_str()), 0);
    ::mkdir(Path("sub").c_str(), 0755);
    WriteText(Path("sub/p.json"), R"({"modules": [{"name": "s", "module": "vx_smooth",
               "inputs": {"Input": {"file": "../good.wav"}}}],
               "outputs": [{"file": "../good.wav", "from": "s.Output"}]})");
    WriteText(Path("q.json"), R"({"modules": [{"name": "s", "module": "vx_smooth",
               "inputs": {"Input": {"file": "good.wav"}}}],
               "outputs": [{"file": "a.wav", "from": "s.Output"},
                           {"file": "./a.wav", "from": "s.Output"}]})");
    const std::string original = ReadText(Path("good.wav"));
    const std::set<std::string> before = Listing(m_dir);
    const std::vector<BadInputCase> cases = {
        {"output is the input",
         {"render", "vx_smooth", "Input=good.wav", "-o", "good.wav"},
         "'good.wav' is the same file as the input 'good.wav'"},
        {"spelled differently",
         {"render", "vx_smooth", "Input=./good.wav", "-o", "good.wav"},
         "same file as the input"},
        {"through a symbolic link",
         {"render", "vx_smooth", "Input=good.wav", "-o", "link.wav"},
         "same file as the input"},
        {"through a hard link",
         {"render", "vx_smooth", "Input=hard.wav", "-o", "good.wav"},
         "same file as the input"},
        {"picture over the input",
         {"render", "vx_smooth", "Input=good.wav", "-o", "x.wav", "--plot", "good.wav"},
         "same file as the input"},
        // (--allow-outside: the patch's output climbs out of its folder to reach the input)
        {"patch output is its input",
         {"run", "sub/p.json", "--allow-outside"},
         "same file as the input"},
        {"picture over the patch",
         {"run", "sub/p.json", "--allow-outside", "--plot", "sub/p.json"},
         "same file as the input 'sub/p.json'"},
        {"picture over an output",
         {"render", "vx_smooth", "Input=good.wav", "-o", "out.wav", "--plot", "./out.wav"},
         "'out.wav' is the same file as './out.wav'"},
        {"two outputs, one file", {"run", "q.json"}, "each output needs a file of its own"},
        {"data over the picture",
         {"response", "ladder", "-o", "r.png", "--csv", "r.png"},
         "each output needs a file of its own"},
        {"picture over the module",
         {"render", "vx_smooth", "Input=good.wav", "-o", "x.wav", "--plot",
          std::string(VX_MODULE_DIR) + "/vx_smooth.so"},
         "same file as the input"},
    };
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Run(c.args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(Listing(m_dir), before) << "left files behind";
        EXPECT_EQ(ReadText(Path("good.wav")), original);
    }
}

// Outputs go into folders that do not exist yet; only a path that runs through a file, or a
// folder that cannot be written, stops them.
TEST_F(ToolTest, OutputsMakeTheirFolders) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    const ToolRun run = Run({"render", "vx_smooth", "Input=1V", "-l", "100smp", "-o", "a/b/c.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadMono("a/b/c.wav").size(), 100u);
    const ToolRun through_file =
        Run({"render", "vx_smooth", "Input=1V", "-l", "100smp", "-o", "a/b/c.wav/d/e.wav"});
    EXPECT_NE(through_file.status, 0);
    EXPECT_NE(through_file.err.find("'a/b/c.wav' is not a folder"), std::string::npos)
        << through_file.err;
    if (::geteuid() != 0) {
        ::mkdir(Path("locked").c_str(), 0555);
        const ToolRun locked =
            Run({"render", "vx_smooth", "Input=1V", "-l", "100smp", "-o", "locked/new/x.wav"});
        EXPECT_NE(locked.status, 0);
        EXPECT_NE(locked.err.find("cannot make folder 'locked/new'"), std::string::npos)
            << locked.err;
        ::chmod(Path("locked").c_str(), 0755);
    }
}

// A WAV file past 4 GiB is written as RF64; the choice is made from its size up front.
TEST(OutputSizeTest, WavPastFourGibibytesIsRf64) {
    struct SizeCase {
        int64_t frames;
        int32_t channels;
        vxhost::SampleFormat format;
        bool rf64;
    };
    constexpr int64_t kFourGib = int64_t{1} << 32;
    for (const SizeCase& c :
         std::vector<SizeCase>{{48000, 1, vxhost::SampleFormat::kFloat32, false},
                               {kFourGib / 4 - 1024, 1, vxhost::SampleFormat::kFloat32, false},
                               {kFourGib / 4, 1, vxhost::SampleFormat::kFloat32, true},
                               {kFourGib / 8, 2, vxhost::SampleFormat::kFloat32, true},
                               {kFourGib / 4, 1, vxhost::SampleFormat::kPcm16, false},
                               {kFourGib / 3, 1, vxhost::SampleFormat::kPcm24, true},
                               {int64_t{1} << 34, 1, vxhost::SampleFormat::kFloat32, true}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames x " + std::to_string(c.channels));
        EXPECT_EQ(vxhost::WavNeedsRf64(c.frames, c.channels, c.format), c.rf64);
    }
}

// A render its file system cannot hold is refused before a sample is rendered.
TEST_F(ToolTest, RenderLargerThanTheFreeSpaceIsRefused) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    const int64_t frames = int64_t{1} << 34;  // the longest render: 64 GiB per float output
    struct statvfs space {};
    ASSERT_EQ(::statvfs(m_dir.c_str(), &space), 0);
    const double free_bytes = static_cast<double>(space.f_bavail) * space.f_frsize;
    std::vector<std::string> args{"render", "vx_smooth", "Input=1V", "-l",
                                  std::to_string(frames) + "smp"};
    int outputs = 0;
    for (; outputs < 8 && static_cast<double>(outputs) * frames * 4 <= free_bytes; ++outputs) {
        args.insert(args.end(), {"-o", "Output=big" + std::to_string(outputs) + ".wav"});
    }
    if (static_cast<double>(outputs) * frames * 4 <= free_bytes) GTEST_SKIP() << "disk too large";
    const std::set<std::string> before = Listing(m_dir);
    const ToolRun run = Run(args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("GB free"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(m_dir), before);
}

// A write the system refuses halfway (here a file-size limit, as a full disk would) fails the
// render with one line naming the file, and leaves nothing behind.
TEST_F(ToolTest, WriteFailingMidRenderIsReportedAndLeavesNothing) {
    if (!HaveModules({"vx_smooth"})) GTEST_SKIP() << "vx_smooth.so not built";
    const std::set<std::string> before = Listing(m_dir);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 1 << 20;  // inherited by the tool; 10 s of floats need 1.9 MB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const ToolRun run = Run({"render", "vx_smooth", "Input=1V", "-l", "10s", "-o", "big.wav"});
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("cannot write 'big.wav'"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Listing(m_dir), before);
}

// ---------------------------------------------------------------------------------------------
// The other subcommands

TEST_F(ToolTest, InfoListsPinsWithTheirItems) {
    if (!HaveModules({"ladder"})) GTEST_SKIP() << "ladder.so not built";
    const ToolRun text = Run({"info", "ladder"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("TQ LP Filter 3"), std::string::npos);
    EXPECT_NE(text.out.find("2=0, 3=1, 4=2, 5=3, X=4"), std::string::npos) << text.out;
    const ToolRun json = Run({"info", "ladder", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"name\": \"Filter Tap\""), std::string::npos);
    EXPECT_NE(json.out.find("\"label\": \"X\""), std::string::npos);
}

TEST_F(ToolTest, ResponseWritesCsvAndPicture) {
    if (!HaveModules({"ladder"})) GTEST_SKIP() << "ladder.so not built";
    const ToolRun run = Run({"response", "ladder", "--set", "Pitch=5V", "--each", "Type=LP,HP",
                             "-o", "r.png", "-n", "4096"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Exists(Path("r.png")));
    std::istringstream csv(ReadText(Path("r.csv")));
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "frequency_hz,Type LP dB,Type HP dB");
    // Low-pass cuts the highs; high-pass (input minus the low-pass) keeps them.
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(csv, line);) {
        std::vector<double> row;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 400u);
    EXPECT_GT(rows.front()[1], rows.back()[1] + 40.0);
    EXPECT_GT(rows.back()[2], rows.back()[1] + 40.0);
}

// The response is the settled module's: the ladder's low end matches a sine measured through
// `render`, and contour's preroll shows its gain (0 dB) and its delay (the window less one).
TEST_F(ToolTest, ResponseIsTheSettledModules) {
    if (!HaveModules({"ladder", "contour"})) GTEST_SKIP() << "modules not built";
    const ToolRun run =
        Run({"response", "ladder", "--set", "Resonance=0V", "--set", "Pitch=9V", "-o", "l.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream csv(ReadText(Path("l.csv")));
    std::string line;
    std::getline(csv, line);
    double frequency = 0.0, response_db = 0.0;
    while (std::getline(csv, line) && frequency < 100.0) {
        frequency = std::stod(line.substr(0, line.find(',')));
        response_db = std::stod(line.substr(line.find(',') + 1));
    }
    constexpr float kRate = 48000.0f;
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * frequency * i / kRate));
    }
    WriteMono("sine.wav", sine);
    ASSERT_EQ(
        Run({"render", "ladder", "Signal=sine.wav", "Resonance=0V", "Pitch=9V", "-o", "out.wav"})
            .status,
        0);
    const std::vector<float> out = ReadMono("out.wav");
    double in_power = 0.0, out_power = 0.0;
    for (size_t i = 24000; i < sine.size(); ++i) {
        in_power += static_cast<double>(sine[i]) * sine[i];
        out_power += static_cast<double>(out[i]) * out[i];
    }
    const double sine_db = 10.0 * std::log10(out_power / in_power);
    EXPECT_NEAR(response_db, sine_db, 0.1) << "at " << frequency << " Hz";

    const ToolRun preroll =
        Run({"response", "contour", "--out", "Preroll", "--set", "Width ms=5V", "-o", "c.png"});
    ASSERT_EQ(preroll.status, 0) << preroll.err;
    EXPECT_NE(preroll.out.find("peaks 239 samples (4.979 ms) after the impulse"), std::string::npos)
        << preroll.out;
    std::istringstream flat(ReadText(Path("c.csv")));
    std::getline(flat, line);
    while (std::getline(flat, line)) {
        ASSERT_NEAR(std::stod(line.substr(line.find(',') + 1)), 0.0, 1e-3) << line;
    }
}

TEST_F(ToolTest, DemoWritesEveryExampleAndItsTable) {
    if (!HaveModules({"B-Aleator", "ladder", "contour", "vx_smooth"})) {
        GTEST_SKIP() << "modules not built";
    }
    const ToolRun run = Run({"demo", "demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* file :
         {"filter-sweep.wav", "filter-sweep.png", "glides.wav", "glides.png", "denoised.wav",
          "denoise.png", "ladder-taps.csv", "ladder-taps.png", "ladder-tap-X.wav", "glides.json"}) {
        EXPECT_TRUE(Exists(Path(std::string("demo/") + file))) << file;
        EXPECT_NE(run.out.find(file), std::string::npos) << file;
    }
    // The patches it leaves behind run as they are and give the same audio.
    const std::string glides = ReadText(Path("demo/glides.wav"));
    ASSERT_EQ(Run({"run", "demo/glides.json"}).status, 0);
    EXPECT_EQ(ReadText(Path("demo/glides.wav")), glides);
}

// Patch texts the fuzz targets once stopped the reader on: each is refused with an Error that
// names the patch, as every bad patch is.
TEST(PatchText, FuzzFindingsAreRefusedWithAnError) {
    const std::vector<std::string> texts = {
        "44444444444444444E44444444",  // a number past the range of a double
        R"({"sample_rate": 1E400, "modules": []})",
    };
    for (const std::string& text : texts) {
        try {
            vxhost::ParsePatchText(text, "fuzz.json", "/nonexistent");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const vxhost::Error& error) {
            EXPECT_NE(std::string(error.what()).find("fuzz.json"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
