// contour's sample routine per sample, for each measure at windows of 44, 4410 and 44100
// samples (1, 100 and 1000 ms at 44.1 kHz) on white noise, a falling ramp and a decaying
// sine; the one-second window's cost over the 1 ms window's for average and RMS, in runs of
// the lengths hosts use, both steady and from open; and, as the yardstick, the plain
// held-peak method, which searches the whole window again whenever the held peak leaves it.
//
// The real contour.so is driven through the host library, but the process entry is called
// directly so that host overhead does not count. The signals are long (about 24 s) and are
// processed in runs of 4096 samples that walk through them, so that a falling input keeps
// falling across runs.
//
//   contour_bench --benchmark_filter=OneSecond
//   CONTOUR_BENCH_MODULE=path/contour.so contour_bench ...
//       (another build's contour.so measured in place of this build's)
//   CONTOUR_BENCH_OTHER=path/contour.so contour_bench --benchmark_filter=AgainstOther
//       (this build against another, every Math and Mode at 1 ms, side by side in one loop)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kSignalLength = 1 << 20;
constexpr int32_t kRun = 4096;

enum Signal { kNoise = 0, kFallingRamp = 1, kDecayingSine = 2 };
const char* const kSignalNames[] = {"noise", "falling_ramp", "decaying_sine"};

std::vector<float> MakeSignal(Signal signal) {
    std::vector<float> x(static_cast<size_t>(kSignalLength));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int32_t i = 0; i < kSignalLength; ++i) {
        const double t = static_cast<double>(i);
        double v = 0.0;
        switch (signal) {
            case kNoise:
                v = 0.5 * unit(rng);
                break;
            case kFallingRamp:
                v = 1.0 - t / kSignalLength;
                break;
            case kDecayingSine:
                v = std::exp(-t / (kSignalLength / 5.0)) * std::sin(2.0 * M_PI * 440.0 * t / kRate);
                break;
        }
        x[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

// The Width in milliseconds for a window of 44, 4410 or 44100 samples at 44.1 kHz.
double WidthMs(int64_t width) { return width == 44 ? 1.0 : width == 4410 ? 100.0 : 1000.0; }

void SetCounters(benchmark::State& state, int64_t width) {
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRun * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("W=" + std::to_string(width));
}

// The settings a contour runs with besides Math and Width: the bench's own (44.1 kHz, the
// pins' defaults: Denoise 0.01 V, Nopump 100 ms) and a host's at 48 kHz with Denoise 0.1 V.
struct Setup {
    float rate;
    float denoise_volts;
    float nopump_ms;
    const char* name;
};
const Setup kSetups[] = {{kRate, 0.01f, 100.0f, "44.1 kHz"},
                         {48000.0f, 0.1f, 100.0f, "48 kHz, Denoise 0.1 V"}};

// The contour.so under test: this build's, or the one CONTOUR_BENCH_MODULE names (another
// build's figures measured by this bench).
std::shared_ptr<vxhost::ModuleLibrary> ThisLibrary() {
    static const auto library = [] {
        const char* path = std::getenv("CONTOUR_BENCH_MODULE");
        return vxhost::ModuleLibrary::Load(
            path != nullptr ? std::string(path) : std::string(VX_MODULE_DIR) + "/contour.so");
    }();
    return library;
}

// Another build of contour.so to run side by side with the one under test
// (CONTOUR_BENCH_OTHER), or null.
std::shared_ptr<vxhost::ModuleLibrary> OtherLibrary() {
    static const auto library = [] {
        const char* path = std::getenv("CONTOUR_BENCH_OTHER");
        return path != nullptr ? vxhost::ModuleLibrary::Load(path) : nullptr;
    }();
    return library;
}

// An opened contour with the whole signal in its In buffer and the Width pin set to
// `width_ms` milliseconds. The output buffers are written once, so that their first use is
// not timed with the page faults of fresh memory.
std::unique_ptr<vxhost::Instance> OpenContour(int32_t math, double width_ms, Signal signal,
                                              const Setup& setup = kSetups[0],
                                              int32_t length = kSignalLength,
                                              std::shared_ptr<vxhost::ModuleLibrary> library = {},
                                              int32_t mode = 0) {
    vxhost::InstanceOptions options;
    options.sample_rate = setup.rate;
    options.block_size = length;
    auto instance = std::make_unique<vxhost::Instance>(library ? library : ThisLibrary(), options);
    instance->SetInitialValue(6, math);
    instance->SetInitialValue(7, mode);
    instance->Open();
    static const std::vector<float> signals[] = {MakeSignal(kNoise), MakeSignal(kFallingRamp),
                                                 MakeSignal(kDecayingSine)};
    const std::vector<float>& x = signals[signal];
    std::copy_n(x.begin(), length, instance->Buffer(0));
    instance->Fill(1, setup.denoise_volts / 10.0f);
    instance->Fill(2, static_cast<float>(width_ms / 10.0));
    instance->Fill(3, setup.nopump_ms / 10.0f);
    instance->Fill(4, 0.0f);
    instance->Fill(5, 0.0f);
    return instance;
}

SingleProcessEntry ProcessEntry(const vxhost::Instance& instance) {
    return reinterpret_cast<ModuleDescriptorSingle*>(instance.Descriptor())->process_entry;
}

// Arguments: Math, window length, signal.
void BM_Contour(benchmark::State& state) {
    const auto math = static_cast<int32_t>(state.range(0));
    const int64_t width = state.range(1);
    const auto signal = static_cast<Signal>(state.range(2));
    auto instance = OpenContour(math, WidthMs(width), signal);
    const SingleProcessEntry process = ProcessEntry(*instance);
    int32_t at = 0;
    for (auto _ : state) {
        process(instance->Descriptor(), at, kRun);
        at = (at + kRun) % kSignalLength;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(instance->Buffer(4)[0]);
    SetCounters(state, width);
    state.SetLabel(std::string("W=") + std::to_string(width) + " " + kSignalNames[signal]);
}

// One-second window against the 1 ms window, measured alternately run by run in the same
// loop so that a machine under changing load affects both alike. The steady clock, not the
// thread's CPU clock: on a virtual machine each read of that is a system call of over a
// microsecond, which would add the same to both sides and pull the ratio towards 1.
// Runs of `run` samples, the lengths hosts use, or of random lengths from 1 to 4096 (run 0,
// from a fixed seed): a window that is cheap only in long runs is not cheap in a host.
// Either the instances walk on through the signal (span 0: steady state), or each iteration
// opens a fresh pair and times its first three seconds (span 1), as a host that has just
// loaded a patch sees them: the window filling, then its first rebuilds.
// Arguments: Math, signal, run length, setup (kSetups), span.
void BM_ContourOneSecondOverOneMs(benchmark::State& state) {
    const auto math = static_cast<int32_t>(state.range(0));
    const auto signal = static_cast<Signal>(state.range(1));
    const auto run_length = static_cast<int32_t>(state.range(2));
    const Setup& setup = kSetups[state.range(3)];
    const bool from_open = state.range(4) != 0;
    const int32_t length = from_open ? 3 * static_cast<int32_t>(setup.rate) : kSignalLength;
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> lengths(1, kRun);
    auto open = [&](double width_ms) { return OpenContour(math, width_ms, signal, setup, length); };
    auto short_window = open(1.0);
    auto long_window = open(1000.0);
    const SingleProcessEntry process = ProcessEntry(*short_window);
    auto now_ns = [] {
        return std::chrono::duration<double, std::nano>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    double short_time = 0.0, long_time = 0.0;
    double samples = 0.0;
    int32_t at = 0;
    for (auto _ : state) {
        if (from_open && at == 0 && samples > 0.0) {
            state.PauseTiming();
            short_window = open(1.0);
            long_window = open(1000.0);
            state.ResumeTiming();
        }
        // About 4096 samples per turn whatever the run length.
        const double t0 = now_ns();
        const int32_t first = at;
        int32_t runs[kRun];
        int32_t count = 0;
        for (int32_t done = 0; done < kRun && at < length; ++count) {
            const int32_t n = std::min(run_length > 0 ? run_length : lengths(random), length - at);
            runs[count] = n;
            process(short_window->Descriptor(), at, n);
            at += n;
            done += n;
        }
        const double t1 = now_ns();
        for (int32_t r = 0, from = first; r < count; from += runs[r++])
            process(long_window->Descriptor(), from, runs[r]);
        const double t2 = now_ns();
        short_time += t1 - t0;
        long_time += t2 - t1;
        samples += at - first;
        if (at >= length) at = 0;
        benchmark::ClobberMemory();
    }
    const double short_ns = short_time / samples;
    const double long_ns = long_time / samples;
    state.counters["1ms_ns/sample"] = short_ns;
    state.counters["1s_ns/sample"] = long_ns;
    state.counters["ratio"] = long_ns / short_ns;
    state.SetLabel(std::string(math == 1 ? "average " : "rms ") + kSignalNames[signal] +
                   (run_length > 0 ? ", runs of " + std::to_string(run_length) : ", random runs") +
                   ", " + setup.name + (from_open ? ", first 3 s" : ""));
}

// This build's contour against another (CONTOUR_BENCH_OTHER), for each Math and Mode on
// noise at 1 ms: the two run alternately in one loop, 4096 samples each per turn in runs of
// `run`, and each keeps its total and its fastest turn. "speedup" is the other's time over
// this one's, from the fastest turns (the least disturbed by other work on the machine).
// Arguments: Math, Mode, run length.
void BM_ContourAgainstOther(benchmark::State& state) {
    if (OtherLibrary() == nullptr) {
        state.SkipWithError("CONTOUR_BENCH_OTHER is not set");
        return;
    }
    const auto math = static_cast<int32_t>(state.range(0));
    const auto mode = static_cast<int32_t>(state.range(1));
    const auto run_length = static_cast<int32_t>(state.range(2));
    std::unique_ptr<vxhost::Instance> instances[] = {
        OpenContour(math, 1.0, kNoise, kSetups[0], kSignalLength, ThisLibrary(), mode),
        OpenContour(math, 1.0, kNoise, kSetups[0], kSignalLength, OtherLibrary(), mode)};
    double total[2] = {0.0, 0.0};
    double fastest[2] = {1e300, 1e300};
    int32_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            vxhost::Instance& instance = *instances[i];
            const SingleProcessEntry process = ProcessEntry(instance);
            const auto t0 = std::chrono::steady_clock::now();
            for (int32_t done = 0; done < kRun; done += run_length) {
                process(instance.Descriptor(), at + done, run_length);
            }
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count();
            total[i] += ns;
            fastest[i] = std::min(fastest[i], ns);
        }
        at = (at + kRun) % kSignalLength;
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kRun;
    state.counters["this_ns/sample"] = total[0] / samples;
    state.counters["other_ns/sample"] = total[1] / samples;
    state.counters["this_min"] = fastest[0] / kRun;
    state.counters["other_min"] = fastest[1] / kRun;
    state.counters["speedup"] = fastest[1] / fastest[0];
    const char* const maths[] = {"peak", "average", "rms"};
    const char* const modes[] = {"continuous", "rectangle", "trapezoid"};
    state.SetLabel(std::string(maths[math]) + " " + modes[mode] + ", 1 ms, runs of " +
                   std::to_string(run_length));
}

// The plain held-peak method: the same sample routine (readings, window build check, ring,
// fill phase, Preroll, continuous gate), with the peak held together with its remaining life
// in the window and the window searched again when it leaves.
class HeldPeakFollower {
public:
    explicit HeldPeakFollower(int32_t width) : m_window(static_cast<size_t>(width), 0.0f) {
        m_width = width;
    }

    void Process(const float* in, const float* denoise, const float* width_ms,
                 const float* nopump_ms, float* output, float* preroll, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            const float x = in[k];
            const float width_reading = static_cast<float>(width_ms[k] * 10.0);
            const float nopump_reading = static_cast<float>(nopump_ms[k] * 10.0);
            if (width_reading != m_last_width || nopump_reading != m_last_nopump) {
                m_last_width = width_reading;
                m_last_nopump = nopump_reading;
                m_nopump = static_cast<int32_t>(kRate * nopump_reading * 0.001);
                m_peak_life = 0;
            }
            float* w = m_window.data();
            w[m_pos] = x;
            m_pos = m_pos + 1 == m_width ? 0 : m_pos + 1;
            --m_peak_life;
            if (m_fill < m_width) {
                ++m_fill;
                output[k] = 0.0f;
                preroll[k] = 0.0f;
                continue;
            }
            if (m_peak_life < 0) {
                m_peak = 0.0f;
                m_peak_life = 0;
                for (int32_t j = 0; j < m_width; ++j) {
                    int32_t slot = m_pos + j;
                    if (slot >= m_width) slot -= m_width;
                    const float v = std::fabs(w[slot]);
                    if (v > m_peak) {
                        m_peak = v;
                        m_peak_life = j;
                    }
                }
                if (m_peak == 0.0f) m_peak_life = m_width - 1;
            } else if (std::fabs(x) > m_peak) {
                m_peak = std::fabs(x);
                m_peak_life = m_width - 1;
            }
            output[k] = Gate(m_peak, denoise[k]);
            preroll[k] = w[m_pos];
        }
    }

private:
    float Gate(double measure, float denoise) {
        if (m_ramp_up) {
            if (m_ramp_pos++ >= m_width) m_ramp_up = false;
        } else if (m_ramp_down) {
            if (m_ramp_pos++ >= m_width) m_gate_open = m_ramp_down = false;
        }
        if (measure > denoise) {
            if (!m_gate_open) {
                m_ramp_up = true;
                m_ramp_down = false;
                m_ramp_pos = 1;
            }
            m_gate_open = true;
            m_nopump_count = 0;
        } else if (m_gate_open && !m_ramp_down && ++m_nopump_count >= m_nopump) {
            m_ramp_down = true;
            m_ramp_up = false;
            m_ramp_pos = 1;
        }
        if (!m_gate_open) return 0.0f;
        double level = measure;
        if (m_ramp_up)
            level *= static_cast<double>(m_ramp_pos) / m_width;
        else if (m_ramp_down)
            level *= 1.0 - static_cast<double>(m_ramp_pos) / m_width;
        return static_cast<float>(level);
    }

    std::vector<float> m_window;
    int32_t m_width = 1, m_pos = 0, m_fill = 0, m_peak_life = 0, m_nopump = 0;
    int32_t m_nopump_count = 0, m_ramp_pos = 0;
    float m_peak = 0.0f, m_last_width = 0.0f, m_last_nopump = 0.0f;
    bool m_gate_open = false, m_ramp_up = false, m_ramp_down = false;
};

// Arguments: window length, signal.
void BM_HeldPeakYardstick(benchmark::State& state) {
    const int64_t width = state.range(0);
    const auto signal = static_cast<Signal>(state.range(1));
    const std::vector<float> x = MakeSignal(signal);
    const std::vector<float> denoise(kRun, 0.001f);
    const std::vector<float> width_ms(kRun, static_cast<float>(WidthMs(width) / 10.0));
    const std::vector<float> nopump_ms(kRun, 10.0f);
    std::vector<float> output(kRun), preroll(kRun);
    HeldPeakFollower follower(static_cast<int32_t>(width));
    int32_t at = 0;
    for (auto _ : state) {
        follower.Process(x.data() + at, denoise.data(), width_ms.data(), nopump_ms.data(),
                         output.data(), preroll.data(), kRun);
        at = (at + kRun) % kSignalLength;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(output[0]);
    SetCounters(state, width);
    state.SetLabel(std::string("W=") + std::to_string(width) + " " + kSignalNames[signal]);
}

void ContourArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"math", "W", "signal"});
    for (int64_t math : {0, 1, 2}) {
        for (int64_t width : {44, 4410, 44100}) {
            for (int64_t signal : {kNoise, kFallingRamp, kDecayingSine}) {
                b->Args({math, width, signal});
            }
        }
    }
}

void YardstickArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"W", "signal"});
    for (int64_t width : {44, 4410, 44100}) {
        for (int64_t signal : {kNoise, kFallingRamp, kDecayingSine}) b->Args({width, signal});
    }
}

}  // namespace

BENCHMARK(BM_Contour)->Apply(ContourArgs);
void OneSecondArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"math", "signal", "run", "setup", "span"});
    for (int64_t span : {0, 1}) {
        for (int64_t setup : {0, 1}) {
            for (int64_t math : {1, 2}) {
                for (int64_t signal : {kNoise, kFallingRamp}) {
                    for (int64_t run : {32, 64, 256, 1024, 4096, 0}) {
                        b->Args({math, signal, run, setup, span});
                    }
                }
            }
        }
    }
}
BENCHMARK(BM_ContourOneSecondOverOneMs)->Apply(OneSecondArgs);
BENCHMARK(BM_HeldPeakYardstick)->Apply(YardstickArgs);
void AgainstOtherArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"math", "mode", "run"});
    for (int64_t run : {64, 4096}) {
        for (int64_t math : {0, 1, 2}) {
            for (int64_t mode : {0, 1, 2}) b->Args({math, mode, run});
        }
    }
}
BENCHMARK(BM_ContourAgainstOther)->Apply(AgainstOtherArgs);

BENCHMARK_MAIN();
