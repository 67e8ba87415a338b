// Ladder kernels: ns per sample for every kernel at blocks of 64 and 1024, with constant pitch
// and with the pitch changing every sample; with zeros streaming while the states decay
// through the subnormal range; and the literal five-stage recursion for comparison.
//
//   ladder_bench --benchmark_counters_tabular=true
//   ladder_bench --benchmark_filter=summary
//       (the rows the performance goals name and the default kernel's arithmetic floor,
//        measured side by side in one loop, then the goals' ratios from the fastest time of
//        each row, with the rows' ns/sample; LADDER_BENCH_OTHER=path/ladder.so adds another
//        build's rows to the same loop)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LadderFilter.h"
#include "vxhost/Host.h"

namespace {

using ladder::Version;

// Row names by selection key 0 .. 37.
const char* const kNames[38] = {
    "F2-Q2-analog",  "F2-Q2-digital", "F2-Q3-analog",  "F2-Q3-digital", "F2-Q4-analog",
    "F2-Q4-digital", "F2-Q5-analog",  "F2-Q5-digital", "F3-Q2-analog",  "F3-Q2-digital",
    "F3-Q3-analog",  "F3-Q3-digital", "F3-Q4-analog",  "F3-Q4-digital", "F3-Q5-analog",
    "F3-Q5-digital", "F4-Q2-analog",  "F4-Q2-digital", "F4-Q3-analog",  "F4-Q3-digital",
    "F4-Q4-analog",  "F4-Q4-digital", "F4-Q5-analog",  "F4-Q5-digital", "F5-Q2-analog",
    "F5-Q2-digital", "F5-Q3-analog",  "F5-Q3-digital", "F5-Q4-analog",  "F5-Q4-digital",
    "F5-Q5-analog",  "F5-Q5-digital", "FX-Q2-analog",  "FX-Q2-digital", "FX-Q3-analog",
    "FX-Q3-digital", "FX-Q4-analog",  "FX-Q4-digital"};

constexpr int kMaxBlock = 1024;

std::shared_ptr<vxhost::ModuleLibrary> Library() {
    static auto library = vxhost::ModuleLibrary::Load(std::string(VX_MODULE_DIR) + "/ladder.so");
    return library;
}

using vxbench::Noise;

// kBoostedPitch: constant at 0.45 V, below the default bass-boost threshold (0.5 V) as the
// moving ramp's first third is, so that moving pitch can also be set against constant pitch
// with the boost at work in both. kMovingAbovePitch: a ramp of the same slope from 0.55 V,
// never below the threshold, so that moving pitch can be set against constant pitch with the
// boost at work in neither.
enum class Mode { kConstantPitch, kMovingPitch, kSubnormal, kBoostedPitch, kMovingAbovePitch };

// Something the summary times: kMaxBlock samples per Run, in calls of a block, keeping the
// fastest time per sample.
class Timed {
public:
    virtual ~Timed() = default;
    virtual void Run() = 0;
    double FastestNsPerSample() const { return m_fastest; }

protected:
    void Took(std::chrono::steady_clock::time_point begin, int samples) {
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - begin;
        m_fastest = std::min(m_fastest, took.count() / samples);
    }

private:
    double m_fastest = 1e30;
};

// An opened ladder with its signal, pitch and resonance set, that processes kMaxBlock samples
// at a time in calls of `block`.
class Contender : public Timed {
public:
    Contender(std::shared_ptr<vxhost::ModuleLibrary> library, int key, Version version, int block,
              Mode mode)
        : m_block(block), m_mode(mode) {
        vxhost::InstanceOptions options;
        options.sample_rate = 48000.0f;
        options.block_size = kMaxBlock;
        m_inst = std::make_unique<vxhost::Instance>(std::move(library), options);
        vxhost::Instance& inst = *m_inst;
        inst.SetInitialValue(LadderFilter::kPinEmulate, static_cast<int16_t>(key % 2));
        inst.SetInitialValue(LadderFilter::kPinFilterTap, static_cast<int16_t>(key / 8));
        inst.SetInitialValue(LadderFilter::kPinQTap, static_cast<int16_t>((key % 8) / 2));
        inst.SetInitialValue(LadderFilter::kPinVersion, static_cast<int16_t>(version));
        inst.SetInitialStatus(LadderFilter::kPinSignal, STATUS_STREAMING);
        inst.Open();
        m_filter = static_cast<LadderFilter*>(static_cast<VXModule_base*>(inst.Object()));
        const auto noise = Noise(kMaxBlock, 0.5f, 1);
        std::copy(noise.begin(), noise.end(), inst.Buffer(LadderFilter::kPinSignal));
        inst.Fill(LadderFilter::kPinPitch, mode == Mode::kBoostedPitch ? 0.45f : 0.55f);
        inst.Fill(LadderFilter::kPinResonance, 0.6f);
        float* pitch = inst.Buffer(LadderFilter::kPinPitch);
        if (mode == Mode::kMovingPitch || mode == Mode::kMovingAbovePitch) {
            const float from = mode == Mode::kMovingPitch ? 0.4f : 0.55f;
            for (int i = 0; i < kMaxBlock; ++i) {
                pitch[i] = from + 0.3f * static_cast<float>(i) / kMaxBlock;
            }
        }
        m_entry = inst.ProcessEntry();
        m_object = inst.Object();
        if (mode == Mode::kSubnormal) {
            // A loud passage, then exact zeros while the states decay towards the subnormal
            // range.
            const auto loud = Noise(kMaxBlock, 3.0f, 2);
            std::copy(loud.begin(), loud.end(), inst.Buffer(LadderFilter::kPinSignal));
            for (int i = 0; i < 8; ++i) m_entry(m_object, 0, kMaxBlock);
            inst.Fill(LadderFilter::kPinSignal, 0.0f);
        }
    }

    // Processes the whole calls that fit in kMaxBlock samples (several calls at small blocks,
    // so the clock's own cost stays small) and keeps the fastest time per sample; the fastest
    // is the figure least disturbed by other work on a shared machine. The calls take the
    // buffers' samples one block after the other, so that every block size runs the same
    // signal and pitch: calls that all started at sample 0 ran, at block 64, only the moving
    // ramp's first 64 samples (0.40 to 0.42 V, every one under the bass-boost threshold, where
    // the boost factor is worked out at every sample) against the whole ramp at block 1024 (a
    // third of it under the threshold), and the rows set moving pitch at block 64 against
    // other signals, not other block sizes.
    void Run() override {
        const auto begin = std::chrono::steady_clock::now();
        for (int call = 0; call < kMaxBlock / m_block; ++call) {
            if (m_mode == Mode::kSubnormal) {
                // Restart every run from states just above the subnormal range.
                for (float& s : m_filter->m_stage) s = 4e-37f;
                m_filter->m_feedback = 1e-37f;
            }
            m_entry(m_object, call * m_block, m_block);
            benchmark::ClobberMemory();
        }
        Took(begin, kMaxBlock / m_block * m_block);
    }

private:
    std::unique_ptr<vxhost::Instance> m_inst;
    LadderFilter* m_filter = nullptr;
    FactoryProcessEntry m_entry = nullptr;
    void* m_object = nullptr;
    int m_block;
    Mode m_mode;
};

// The default kernel's arithmetic floor: the operations of its critical cycle alone, with its
// states in registers. In the default kernel (F5-Q5-digital, Clear, constant pitch above the
// bass-boost threshold) the longest cycle runs over two samples, 20 operations in double:
// from stage 1's value u1 through its clamp, stages 1 to 3's outputs and stage 4's new state
// (11: max, min, multiply, add, then multiply and add twice, multiply, subtract, round to
// float); from that state, in the next sample, into the feedback form and the feedback term
// (6: widen, multiply, three adds, round); and from the feedback term, in the sample after,
// to u1 again (3: widen, multiply, subtract). The floor runs those operations in that order
// (with stage 1's own state and the feedback cycle, which are shorter), the same types and
// the same dependencies, and nothing else the kernel does beside them: the terms off the
// cycle come from the input sample, the coefficients from memory, so nothing folds. The
// kernel over the floor is how close the kernel runs to what its arithmetic allows.
class Floor : public Timed {
public:
    explicit Floor(int block) : m_block(block), m_in(Noise(kMaxBlock, 0.5f, 1)), m_out(kMaxBlock) {
        benchmark::DoNotOptimize(m_coefs);
    }

    void Run() override {
        const auto begin = std::chrono::steady_clock::now();
        for (int call = 0; call < kMaxBlock / m_block; ++call) {
            Chain(m_in.data() + call * m_block, m_out.data() + call * m_block);
            benchmark::ClobberMemory();
        }
        Took(begin, kMaxBlock / m_block * m_block);
    }

private:
    // Values of the order of the default kernel's at constant pitch (a stable ladder).
    struct Coefs {
        double half_a1 = 0.043, k1 = -0.914, knee = 5.5, slope = 0.3315, inner = 0.663;
        double sa2 = 0.086, q2 = 1.914, sa3 = 0.086, q3 = 1.914, sa4 = 0.086, sk4 = -0.914;
        double joined = 0.021, p1 = 0.011, p2 = -0.013, p3 = 0.017, p4 = -0.019, p5 = 0.023;
    };

    [[gnu::noinline]] void Chain(const float* in, float* out) {
        const Coefs c = m_coefs;
        float s1 = m_s1, s4 = m_s4, feedback = m_feedback;
        for (int i = 0; i < m_block; ++i) {
            const double x = in[i];
            const double old1 = s1;
            const double old4 = s4;
            const double u1 = (c.half_a1 * x - c.k1 * old1) - c.half_a1 * feedback;
            const double low = u1 < -c.knee ? -c.knee : u1;
            const double clamped = low > c.knee ? c.knee : low;
            s1 = static_cast<float>(c.slope * u1 + c.inner * clamped);
            double v = c.inner * clamped + (c.slope * u1 + old1);
            v = c.sa2 * v + c.q2 * x;
            v = c.sa3 * v + c.q3 * x;
            s4 = static_cast<float>(c.sa4 * v - c.sk4 * old4);
            feedback = static_cast<float>(
                c.joined * u1 +
                (((((0.0 + c.p1 * old1) + c.p2 * x) + c.p3 * x) + c.p4 * old4) + c.p5 * x));
            out[i] = feedback;
        }
        m_s1 = s1;
        m_s4 = s4;
        m_feedback = feedback;
    }

    int m_block;
    std::vector<float> m_in;
    std::vector<float> m_out;
    Coefs m_coefs;
    float m_s1 = 0.0f, m_s4 = 0.0f, m_feedback = 0.0f;
};

void Kernel(benchmark::State& state, int key, Version version, int block, Mode mode) {
    Contender contender(Library(), key, version, block, mode);
    for (auto _ : state) contender.Run();
    state.SetItemsProcessed(state.iterations() * kMaxBlock);
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMaxBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["fastest"] = contender.FastestNsPerSample();
}

// The literal five-stage digital recursion: v, then u = v + k (v - s), s' = u, o = s' + s per
// stage, feedback r o5; no coefficient updates, boost or guard.
void LiteralLoop(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const auto in = Noise(block, 0.5f, 1);
    std::vector<float> out(static_cast<size_t>(block));
    float s[5] = {0, 0, 0, 0, 0};
    float feedback = 0;
    const float k = -0.914741f, r = 0.12f;
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            float v = 0.5f * (in[static_cast<size_t>(i)] - feedback);
            for (int j = 0; j < 5; ++j) {
                const float u = v + k * (v - s[j]);
                const float o = u + s[j];
                s[j] = u;
                v = o;
            }
            feedback = r * v;
            out[static_cast<size_t>(i)] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LiteralLoop)->Arg(64)->Arg(1024);

// The rows the performance goals are stated for, first in the output and selectable with
// --benchmark_filter=summary: the default kernel (F5-Q5-digital) clear and furry, and the
// slowest analog row, at blocks of 64 and 1024 with constant and moving pitch; the default
// kernel with a constant pitch below the bass-boost threshold, with a ramp above it, and with
// moving pitch at blocks of 60 and 1020; then every analog row at block 64 with constant
// pitch, for the slowest of them.
constexpr int kDefaultKey = 31;  // F5-Q5-digital
// FX-Q2-analog: among the slowest analog rows at block 64 (F3-Q5, F4-Q5 and FX-Q4 within
// noise); the summary also lists every analog row.
constexpr int kSlowestAnalogKey = 32;

std::string SummaryName(const char* label, int key, Mode mode, int block) {
    return std::string("summary/") + label + "(" + kNames[key] + ")/" +
           (mode == Mode::kConstantPitch      ? "const/"
            : mode == Mode::kBoostedPitch     ? "const-boosted/"
            : mode == Mode::kMovingAbovePitch ? "moving-above/"
                                              : "moving/") +
           std::to_string(block);
}

std::string FloorName(int block) { return "summary/floor/" + std::to_string(block); }

// The fastest ns/sample of every summary row, by name.
std::map<std::string, double> g_fastest;

// Every summary row in one loop: each iteration runs every row once in turn, so that the
// rows share whatever load the machine has while they are measured, and each row's figure is
// its fastest iteration. With LADDER_BENCH_OTHER set to another build of ladder.so, its rows
// run in the same loop under the prefix "other:". The arithmetic floor (Floor) runs in the
// loop too, at blocks of 64 and 1024, against the default kernel at constant pitch.
void Summary(benchmark::State& state) {
    struct Entry {
        std::string name;
        std::unique_ptr<Timed> contender;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::shared_ptr<vxhost::ModuleLibrary>>> libraries = {
        {"", Library()}};
    if (const char* other = std::getenv("LADDER_BENCH_OTHER")) {
        libraries.emplace_back("other:", vxhost::ModuleLibrary::Load(other));
    }
    const struct {
        const char* label;
        int key;
        Version version;
    } rows[] = {{"default", kDefaultKey, Version::kClear},
                {"furry", kDefaultKey, Version::kFurry},
                {"slowest-analog", kSlowestAnalogKey, Version::kClear}};
    for (int block : {64, 1024}) {
        entries.push_back({FloorName(block), std::make_unique<Floor>(block)});
    }
    for (const auto& [prefix, library] : libraries) {
        auto add = [&](const char* label, int key, Version version, Mode mode, int block) {
            entries.push_back({prefix + SummaryName(label, key, mode, block),
                               std::make_unique<Contender>(library, key, version, block, mode)});
        };
        for (const auto& row : rows) {
            for (Mode mode : {Mode::kConstantPitch, Mode::kMovingPitch}) {
                for (int block : {64, 256, 1024}) add(row.label, row.key, row.version, mode, block);
            }
        }
        for (int block : {64, 1024}) {
            for (const auto& row : rows) {
                if (row.key != kDefaultKey) continue;
                add(row.label, row.key, row.version, Mode::kBoostedPitch, block);
                add(row.label, row.key, row.version, Mode::kMovingAbovePitch, block);
            }
        }
        for (int block : {60, 1020}) {
            add("default", kDefaultKey, Version::kClear, Mode::kMovingPitch, block);
            add("furry", kDefaultKey, Version::kFurry, Mode::kMovingPitch, block);
        }
        for (int key = 0; key < 38; key += 2) {
            add("analog", key, Version::kClear, Mode::kConstantPitch, 64);
        }
    }
    for (auto _ : state) {
        for (Entry& entry : entries) entry.contender->Run();
    }
    // With --benchmark_repetitions, each row keeps its fastest pass over all of them.
    for (const Entry& entry : entries) {
        const double fastest = entry.contender->FastestNsPerSample();
        const auto [it, fresh] = g_fastest.emplace(entry.name, fastest);
        if (!fresh) it->second = std::min(it->second, fastest);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()) * kMaxBlock);
}

const bool kSummaryRegistered = [] {
    benchmark::RegisterBenchmark("summary", Summary)->MinTime(3.0);
    return true;
}();

// The console output, followed by the ratios the performance goals are stated in, each from
// the fastest passes of its rows in the summary loop (the least disturbed by other work on
// the machine).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (g_fastest.empty()) return;
        for (const char* prefix : {"", "other:"}) {
            m_prefix = prefix;
            if (g_fastest.count(m_prefix + SummaryName("default", kDefaultKey, Mode::kConstantPitch,
                                                       64)) == 0) {
                continue;
            }
            std::printf(
                "\nGoals%s (fastest ns/sample of each row, all measured in one loop; "
                "ratio, target):\n",
                m_prefix.empty()
                    ? ""
                    : (" of " + std::string(std::getenv("LADDER_BENCH_OTHER"))).c_str());
            PrintGoals();
        }
        if (std::getenv("LADDER_BENCH_OTHER") != nullptr) PrintAgainstOther();
    }

private:
    // Each row of the three kernels at the block sizes hosts use, this build against the other
    // (LADDER_BENCH_OTHER), in ns per sample.
    void PrintAgainstOther() {
        std::printf("\nThis build / %s (fastest ns/sample, measured in one loop):\n",
                    std::getenv("LADDER_BENCH_OTHER"));
        const struct {
            const char* label;
            int key;
        } kernels[] = {{"default", kDefaultKey},
                       {"furry", kDefaultKey},
                       {"slowest-analog", kSlowestAnalogKey}};
        for (const auto& kernel : kernels) {
            for (Mode mode : {Mode::kConstantPitch, Mode::kMovingPitch}) {
                std::printf("  %-14s %-8s", kernel.label,
                            mode == Mode::kConstantPitch ? "constant" : "moving");
                for (int block : {64, 256, 1024}) {
                    const std::string name = SummaryName(kernel.label, kernel.key, mode, block);
                    const auto mine = g_fastest.find(name);
                    const auto other = g_fastest.find("other:" + name);
                    if (mine == g_fastest.end() || other == g_fastest.end()) continue;
                    std::printf("   block %4d: %6.2f / %6.2f = %.3f", block, mine->second,
                                other->second, mine->second / other->second);
                }
                std::printf("\n");
            }
        }
    }

    void PrintGoals() {
        // The floor is timed once, in this binary, and serves both builds.
        for (int block : {64, 1024}) {
            const auto floor = g_fastest.find(FloorName(block));
            const auto kernel = g_fastest.find(
                m_prefix + SummaryName("default", kDefaultKey, Mode::kConstantPitch, block));
            if (floor == g_fastest.end() || kernel == g_fastest.end()) continue;
            const double ratio = kernel->second / floor->second;
            std::printf("  %-52s %6.2f / %6.2f = %.3f (<= 1.10 %s)\n",
                        ("   default / arithmetic floor, block " + std::to_string(block)).c_str(),
                        kernel->second, floor->second, ratio, ratio <= 1.10 ? "met" : "NOT met");
        }
        // Moving pitch is the same ramp at every block size (Contender::Run), so the rows at
        // block 64 compare the same signals as those at block 1024. The rows without a goal:
        // the moving ramp over a constant pitch below the bass-boost threshold, which takes
        // the boosted loop as the ramp does; and a ramp that stays above the threshold over
        // constant pitch, the boost at work in neither: what the coefficient updates alone
        // cost.
        const struct {
            const char* goal;
            Mode over, under;
            double target;  // 0: no goal
        } pitch_rows[] = {
            {"2. moving / constant pitch, ", Mode::kMovingPitch, Mode::kConstantPitch, 1.15},
            {"   moving / boosted constant, ", Mode::kMovingPitch, Mode::kBoostedPitch, 0.0},
            {"   moving unboosted / constant, ", Mode::kMovingAbovePitch, Mode::kConstantPitch,
             0.0},
        };
        for (const auto& row : pitch_rows) {
            for (const char* label : {"default", "furry"}) {
                for (int block : {64, 1024}) {
                    Ratio(std::string(row.goal) + label + ", block " + std::to_string(block),
                          SummaryName(label, kDefaultKey, row.over, block),
                          SummaryName(label, kDefaultKey, row.under, block), row.target);
                }
            }
        }
        // The slowest analog row, then every analog row in ns/sample and over the default
        // kernel, three to a line.
        const std::string base = SummaryName("default", kDefaultKey, Mode::kConstantPitch, 64);
        std::string slowest;
        double slowest_value = 0.0;
        std::string listing;
        int shown = 0;
        for (int key = 0; key < 38; key += 2) {
            const std::string name = SummaryName("analog", key, Mode::kConstantPitch, 64);
            const auto it = g_fastest.find(m_prefix + name);
            if (it == g_fastest.end()) continue;
            if (it->second > slowest_value) {
                slowest = name;
                slowest_value = it->second;
            }
            char entry[48];
            std::snprintf(entry, sizeof entry, "%s%-13s %5.2f %.3f",
                          shown % 3 == 0 ? "     " : "   ", kNames[key], it->second,
                          it->second / g_fastest.at(m_prefix + base));
            listing += entry;
            if (++shown % 3 == 0) listing += "\n";
        }
        if (!slowest.empty()) {
            Ratio("3. slowest analog row / default, block 64", slowest, base, 1.3);
            std::printf("     (each analog row: ns/sample, then over the default row)\n");
            std::printf("%s%s", listing.c_str(), shown % 3 != 0 ? "\n" : "");
        }
        for (int block : {64, 1024}) {
            Ratio("3. " + std::string(kNames[kSlowestAnalogKey]) + " / default, block " +
                      std::to_string(block),
                  SummaryName("slowest-analog", kSlowestAnalogKey, Mode::kConstantPitch, block),
                  SummaryName("default", kDefaultKey, Mode::kConstantPitch, block), 1.3);
        }
        for (const char* label : {"default", "furry"}) {
            for (Mode mode : {Mode::kConstantPitch, Mode::kMovingPitch}) {
                Ratio(std::string("4. block 64 / block 1024, ") + label +
                          (mode == Mode::kConstantPitch ? ", constant pitch" : ", moving pitch"),
                      SummaryName(label, kDefaultKey, mode, 64),
                      SummaryName(label, kDefaultKey, mode, 1024), 1.05);
            }
        }
        // Not a goal either: check points lie every 12 samples back from a run's last sample,
        // so moving pitch updates 6 times in a run of 64 samples but 86 times in one of 1024,
        // 11.6% more often per sample at block 64. Runs of 60 and 1020 samples both update
        // once per 12 samples, which shows the per-call cost of moving pitch apart from that.
        for (const char* label : {"default", "furry"}) {
            Ratio(std::string("   block 60 / block 1020, ") + label + ", moving pitch",
                  SummaryName(label, kDefaultKey, Mode::kMovingPitch, 60),
                  SummaryName(label, kDefaultKey, Mode::kMovingPitch, 1020));
        }
    }

    // Without a target the ratio is printed with no verdict.
    void Ratio(const std::string& goal, const std::string& over, const std::string& under,
               double target = 0.0) {
        const auto a = g_fastest.find(m_prefix + over);
        const auto b = g_fastest.find(m_prefix + under);
        if (a == g_fastest.end() || b == g_fastest.end()) return;
        const double ratio = a->second / b->second;
        std::printf("  %-52s %6.2f / %6.2f = %.3f", goal.c_str(), a->second, b->second, ratio);
        if (target > 0.0) {
            std::printf(" (<= %.2f %s)", target, ratio <= target ? "met" : "NOT met");
        }
        std::printf("\n");
        if (over.find("/analog(") != std::string::npos) {
            std::printf("  %-52s %s\n", "   slowest:", over.c_str());
        }
    }

    std::string m_prefix;
};

const bool kRegistered = [] {
    for (int key = 0; key < 38; ++key) {
        for (Version version : {Version::kClear, Version::kFurry}) {
            const std::string name =
                std::string(kNames[key]) + (version == Version::kFurry ? "-furry" : "-clear");
            for (int block : {64, 1024}) {
                benchmark::RegisterBenchmark((name + "/const/" + std::to_string(block)).c_str(),
                                             Kernel, key, version, block, Mode::kConstantPitch);
                benchmark::RegisterBenchmark((name + "/moving/" + std::to_string(block)).c_str(),
                                             Kernel, key, version, block, Mode::kMovingPitch);
            }
            benchmark::RegisterBenchmark((name + "/subnormal/1024").c_str(), Kernel, key, version,
                                         1024, Mode::kSubnormal);
        }
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
