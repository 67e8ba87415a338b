// How far the ladder's output reaches, measured: every kernel over a grid of rates and settings
// with loud noise at its input, and optionally the same grid through another build of ladder.so
// to show where the two differ.
//
//   ladder_bounds                         worst peak and non-finite settings per rate
//   ladder_bounds --other OLD/ladder.so   the same for another build, in the same run, and for
//                                         every setting whose output in that build stays finite
//                                         and within +-20.0 whether the two builds agree bit
//                                         for bit
//   ladder_bounds --seconds 10            render length of the long, random-setting part
//   ladder_bounds --module NEW/ladder.so  measure that build instead of this tree's
//
// Three parts: the grid (every kernel, type and bass boost; pitch -2 to 14 V, resonance 0, 5
// and 10 V, zing 0.1 to 50 V; 0.25 s each at 44.1, 48 and 96 kHz), long renders (random
// settings at every rate from 1 kHz to 768 kHz, with settings that jump every 0.1 s, ten
// seconds each by default), and recovery (how many output samples are not finite after one
// NaN or infinity on each input).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

// The ladder's pins, looked up by name in the module's own descriptions (main fills them).
struct LadderPins {
    int32_t signal, pitch, resonance, zing, type, filter_tap, q_tap, emulate, version, bass_boost,
        output;
};
LadderPins g_pins;

int32_t PinNamed(vxhost::ModuleLibrary& library, const std::string& name) {
    for (const vxhost::PinDescription& pin : library.Pins()) {
        if (pin.name == name) return pin.index;
    }
    std::fprintf(stderr, "ladder_bounds: the module has no pin '%s'\n", name.c_str());
    std::exit(2);
}

constexpr int kBlock = 256;
int g_show = 0;  // --show N: differing settings listed per rate
std::vector<float> g_grid_rates = {44100.0f, 48000.0f, 96000.0f};
constexpr float kBound = 2.0e1f;  // 200 V, the peak the output must stay within

struct Setting {
    int16_t key = 31;  // selection key: emulate + 8 filter tap + 2 q tap
    int16_t version = 0, type = 0, boost = 2;
    float pitch = 0.5f, resonance = 0.5f, zing = 1.0f;  // sample units (1.0 = 10 V)
};

struct Result {
    bool finite = true;
    float peak = 0.0f;
    int64_t nonfinite = 0;
    uint64_t hash = 0xCBF29CE484222325ull;
    bool Sane() const { return finite && peak <= kBound; }
};

void Hash(Result& r, const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        r.hash = (r.hash ^ bits) * 0x100000001B3ull;
    }
}

std::unique_ptr<vxhost::Instance> Open(const std::shared_ptr<vxhost::ModuleLibrary>& library,
                                       const Setting& s, float rate) {
    vxhost::InstanceOptions options;
    options.sample_rate = rate;
    options.block_size = kBlock;
    auto inst = std::make_unique<vxhost::Instance>(library, options);
    inst->SetInitialValue(g_pins.emulate, s.key % 2);
    inst->SetInitialValue(g_pins.filter_tap, s.key / 8);
    inst->SetInitialValue(g_pins.q_tap, (s.key % 8) / 2);
    inst->SetInitialValue(g_pins.version, s.version);
    inst->SetInitialValue(g_pins.type, s.type);
    inst->SetInitialValue(g_pins.bass_boost, s.boost);
    inst->SetInitialStatus(g_pins.signal, STATUS_STREAMING);
    inst->Open();
    inst->Fill(g_pins.pitch, s.pitch);
    inst->Fill(g_pins.resonance, s.resonance);
    inst->Fill(g_pins.zing, s.zing);
    return inst;
}

// Uniform noise at +-1.0 (10 V) through one setting. With `jumps`, the pitch, resonance and
// zing jump to new random values every `jump_every` samples, and the list pins now and then.
Result Render(const std::shared_ptr<vxhost::ModuleLibrary>& library, const Setting& s, float rate,
              int64_t frames, uint32_t seed, int64_t jump_every = 0) {
    auto inst = Open(library, s, rate);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Result r;
    int64_t next_jump = jump_every;
    for (int64_t done = 0; done < frames; done += kBlock) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - done));
        if (jump_every != 0 && done >= next_jump) {
            next_jump += jump_every;
            inst->Fill(g_pins.pitch, -0.2f + 1.6f * unit(rng));
            inst->Fill(g_pins.resonance, unit(rng));
            inst->Fill(g_pins.zing, 0.01f + 4.99f * unit(rng));
            if (unit(rng) < 0.2f) {
                const int32_t pins[] = {g_pins.filter_tap, g_pins.q_tap, g_pins.emulate,
                                        g_pins.version,    g_pins.type,  g_pins.bass_boost};
                const int32_t items[] = {5, 4, 2, 2, 2, 4};
                const int which = static_cast<int>(unit(rng) * 5.999f);
                inst->ChangePin(pins[which], STATUS_SINGLE,
                                static_cast<int32_t>(unit(rng) * (items[which] - 0.001f)));
            }
        }
        float* in = inst->Buffer(g_pins.signal);
        for (int i = 0; i < n; ++i) in[i] = noise(rng);
        inst->Process(n);
        const float* out = inst->Buffer(g_pins.output);
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(out[i])) {
                r.finite = false;
                ++r.nonfinite;
            } else {
                r.peak = std::max(r.peak, std::fabs(out[i]));
            }
        }
        Hash(r, out, n);
    }
    return r;
}

struct Tally {
    int settings = 0, nonfinite = 0, beyond = 0;
    float peak = 0.0f;
    void Add(const Result& r) {
        ++settings;
        nonfinite += r.finite ? 0 : 1;
        beyond += r.finite && r.peak > kBound ? 1 : 0;
        if (r.peak > peak) peak = r.peak;
    }
};

void PrintTally(const char* build, const Tally& t) {
    std::printf("  %-6s worst peak %10.4g   non-finite %6d   beyond 20.0 %6d   of %d\n", build,
                static_cast<double>(t.peak), t.nonfinite, t.beyond, t.settings);
}

struct Comparison {
    int sane = 0, changed = 0;
    void Add(const Result& mine, const Result& other, const Setting& s) {
        if (!other.Sane()) return;
        ++sane;
        if (mine.hash != other.hash || mine.nonfinite != other.nonfinite) {
            if (++changed <= g_show) {
                std::printf(
                    "    differs: key %d version %d type %d boost %d pitch %g res %g zing "
                    "%g: peak %g, other %g\n",
                    s.key, s.version, s.type, s.boost, static_cast<double>(s.pitch),
                    static_cast<double>(s.resonance), static_cast<double>(s.zing),
                    static_cast<double>(mine.peak), static_cast<double>(other.peak));
            }
        }
    }
};

// Pitch -2 to 14 V, resonance 0, 5 and 10 V, zing 0.1 to 50 V.
constexpr float kGridPitch[] = {-0.2f, 0.0f, 0.2f, 0.3f, 0.4f, 0.45f, 0.5f, 0.6f,
                                0.7f,  0.8f, 0.9f, 1.0f, 1.1f, 1.2f,  1.4f};
constexpr float kGridResonance[] = {0.0f, 0.5f, 1.0f};
constexpr float kGridZing[] = {0.01f, 0.1f, 1.0f, 3.0f, 5.0f};

void Grid(const std::shared_ptr<vxhost::ModuleLibrary>& mine,
          const std::shared_ptr<vxhost::ModuleLibrary>& other) {
    std::printf(
        "grid: 76 kernels x LP/HP x 4 bass boosts x %zu pitches x %zu resonances x %zu "
        "zings, 0.25 s of +-1.0 noise each\n",
        std::size(kGridPitch), std::size(kGridResonance), std::size(kGridZing));
    for (float rate : g_grid_rates) {
        Tally tally_mine, tally_other;
        Comparison comparison;
        const auto frames = static_cast<int64_t>(rate / 4);
        for (int16_t key = 0; key < 38; ++key) {
            for (int16_t version = 0; version < 2; ++version) {
                for (int16_t type = 0; type < 2; ++type) {
                    for (int16_t boost = 0; boost < 4; ++boost) {
                        for (float pitch : kGridPitch) {
                            for (float res : kGridResonance) {
                                for (float zing : kGridZing) {
                                    const Setting s{key, version, type, boost, pitch, res, zing};
                                    const Result a = Render(mine, s, rate, frames, 7);
                                    tally_mine.Add(a);
                                    if (other) {
                                        const Result b = Render(other, s, rate, frames, 7);
                                        tally_other.Add(b);
                                        comparison.Add(a, b, s);
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        std::printf("%6.0f Hz\n", static_cast<double>(rate));
        PrintTally("this", tally_mine);
        if (other) {
            PrintTally("other", tally_other);
            std::printf(
                "  settings finite and within 20.0 in the other build: %d, of which "
                "%d differ in this one\n",
                comparison.sane, comparison.changed);
        }
        std::fflush(stdout);
    }
}

constexpr float kRates[] = {1000.0f,  8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f, 44100.0f,
                            48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f};

void LongRenders(const std::shared_ptr<vxhost::ModuleLibrary>& mine,
                 const std::shared_ptr<vxhost::ModuleLibrary>& other, double seconds,
                 int per_rate) {
    std::printf(
        "long renders: %d random settings per rate, %.1f s each, settings jumping every "
        "0.1 s\n",
        per_rate, seconds);
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : kRates) {
        Tally tally_mine, tally_other;
        for (int i = 0; i < per_rate; ++i) {
            Setting s;
            s.key = static_cast<int16_t>(unit(rng) * 37.999f);
            s.version = unit(rng) < 0.5f ? 0 : 1;
            s.type = unit(rng) < 0.5f ? 0 : 1;
            s.boost = static_cast<int16_t>(unit(rng) * 3.999f);
            s.pitch = -0.2f + 1.6f * unit(rng);
            s.resonance = unit(rng);
            s.zing = 0.01f + 4.99f * unit(rng);
            const auto frames = static_cast<int64_t>(seconds * rate);
            const int64_t jump = static_cast<int64_t>(rate / 10);
            const auto seed = static_cast<uint32_t>(i + 1);
            tally_mine.Add(Render(mine, s, rate, frames, seed, jump));
            if (other) tally_other.Add(Render(other, s, rate, frames, seed, jump));
        }
        std::printf("%6.0f Hz\n", static_cast<double>(rate));
        PrintTally("this", tally_mine);
        if (other) PrintTally("other", tally_other);
        std::fflush(stdout);
    }
}

// Default settings at 48 kHz, a 440 Hz sine at 5 V, one bad value on one input at sample 1000:
// output samples that are not finite, and where the last of them lies.
void Recovery(const std::shared_ptr<vxhost::ModuleLibrary>& library, const char* build) {
    struct Case {
        const char* name;
        int32_t pin;
        float value;
    };
    const Case cases[] = {{"NaN on Signal", g_pins.signal, NAN},
                          {"inf on Signal", g_pins.signal, INFINITY},
                          {"NaN on Pitch", g_pins.pitch, NAN},
                          {"NaN on Resonance", g_pins.resonance, NAN},
                          {"inf on Resonance", g_pins.resonance, INFINITY},
                          {"NaN on Zing", g_pins.zing, NAN}};
    std::printf("recovery (%s build): default settings, 48 kHz, a sine, one bad sample\n", build);
    for (const Case& c : cases) {
        auto inst = Open(library, Setting{}, 48000.0f);
        int64_t bad = 0, last = -1;
        constexpr int64_t kFrames = 48000;
        constexpr int64_t kAt = 1000;
        for (int64_t done = 0; done < kFrames; done += kBlock) {
            float* in = inst->Buffer(g_pins.signal);
            for (int i = 0; i < kBlock; ++i) {
                in[i] =
                    0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (done + i) / 48000.0));
            }
            // Zing is read at the start of each run: the bad value lies there.
            const bool here = kAt >= done && kAt < done + kBlock;
            const int at = c.pin == g_pins.zing ? 0 : static_cast<int>(kAt - done);
            float saved = 0.0f;
            if (here) {
                saved = inst->Buffer(c.pin)[at];
                inst->Buffer(c.pin)[at] = c.value;
            }
            inst->Process(kBlock);
            if (here) inst->Buffer(c.pin)[at] = saved;
            const float* out = inst->Buffer(g_pins.output);
            for (int i = 0; i < kBlock; ++i) {
                if (!std::isfinite(out[i])) {
                    ++bad;
                    last = done + i;
                }
            }
        }
        std::printf("  %-18s %6lld non-finite samples%s\n", c.name, static_cast<long long>(bad),
                    last >= 0 ? (", the last at sample " + std::to_string(last)).c_str() : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string this_path = std::string(VX_MODULE_DIR) + "/ladder" + VX_MODULE_SUFFIX;
    std::string other_path;
    double seconds = 10.0;
    int per_rate = 40;
    bool grid = true, long_renders = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module" && i + 1 < argc) {
            this_path = argv[++i];
        } else if (arg == "--other" && i + 1 < argc) {
            other_path = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--settings" && i + 1 < argc) {
            per_rate = std::atoi(argv[++i]);
        } else if (arg == "--show" && i + 1 < argc) {
            g_show = std::atoi(argv[++i]);
        } else if (arg == "--grid-rate" && i + 1 < argc) {
            g_grid_rates = {static_cast<float>(std::atof(argv[++i]))};
        } else if (arg == "--no-grid") {
            grid = false;
        } else if (arg == "--no-long") {
            long_renders = false;
        } else {
            std::fprintf(stderr,
                         "usage: ladder_bounds [--module ladder.so] [--other ladder.so] [--seconds "
                         "S] [--settings N] "
                         "[--show N] [--grid-rate HZ] [--no-grid] [--no-long]\n");
            return 2;
        }
    }
    auto mine = vxhost::ModuleLibrary::Load(this_path);
    g_pins = {
        PinNamed(*mine, "Signal"),     PinNamed(*mine, "Pitch"),   PinNamed(*mine, "Resonance"),
        PinNamed(*mine, "(Zing)"),     PinNamed(*mine, "Type"),    PinNamed(*mine, "Filter Tap"),
        PinNamed(*mine, "Q Tap"),      PinNamed(*mine, "Emulate"), PinNamed(*mine, "(Version)"),
        PinNamed(*mine, "Bass Boost"), PinNamed(*mine, "Output")};
    std::shared_ptr<vxhost::ModuleLibrary> other;
    if (!other_path.empty()) other = vxhost::ModuleLibrary::Load(other_path);
    Recovery(mine, "this");
    if (other) Recovery(other, "other");
    if (grid) Grid(mine, other);
    if (long_renders) LongRenders(mine, other, seconds, per_rate);
    return 0;
}
