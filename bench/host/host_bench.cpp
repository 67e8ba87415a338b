// What the host costs on top of the modules' own work, and how fast a render runs.
//
// Direct: the module's process entry called on the instance's buffers, nothing else.
// Host: Instance::Process, which fills the output buffers, walks the event queue, splits the
// block at event stamps and marks the instance current for the module's callbacks.
// HostWithEvent: the same with one pin change in the middle of every block (a split and an
// OnPinChange with its status report), the busiest case automation produces.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "vxhost/Host.h"
#include "vxhost/Render.h"

namespace {

std::string ModulePath(const std::string& name) {
    return std::string(VX_MODULE_DIR) + "/" + name + ".so";
}

using vxbench::Noise;

// An opened instance whose first input streams noise; the other inputs keep their defaults.
struct Fixture {
    Fixture(const std::string& module, int32_t block) {
        library = vxhost::ModuleLibrary::Load(ModulePath(module));
        vxhost::InstanceOptions options;
        options.block_size = block;
        instance = std::make_unique<vxhost::Instance>(library, options);
        instance->SetInitialStatus(0, STATUS_STREAMING);
        const std::vector<float> noise = Noise(static_cast<size_t>(block));
        std::copy(noise.begin(), noise.end(), instance->Buffer(0));
        instance->Open();
        instance->ClearRequests();
    }

    void Direct(int32_t frames) {
        if (instance->GetGeneration() == vxhost::Generation::kFactory) {
            instance->ProcessEntry()(instance->Object(), 0, frames);
        } else {
            auto* descriptor = reinterpret_cast<ModuleDescriptorSingle*>(instance->Descriptor());
            descriptor->process_entry(instance->Descriptor(), 0, frames);
        }
    }

    std::shared_ptr<vxhost::ModuleLibrary> library;
    std::unique_ptr<vxhost::Instance> instance;
};

enum class Drive { kDirect, kHost, kHostWithEvent };

void RunBlocks(benchmark::State& state, const char* module, Drive drive) {
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<Fixture> fixture;
    try {
        fixture = std::make_unique<Fixture>(module, block);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    vxhost::Instance& instance = *fixture->instance;
    // A pin the module reads from its buffer, so a change there alters nothing but the timing.
    const int32_t changed = instance.PinCount() > 1 ? 1 : 0;
    for (auto _ : state) {
        switch (drive) {
            case Drive::kDirect:
                fixture->Direct(block);
                break;
            case Drive::kHost:
                instance.Process(block);
                break;
            case Drive::kHostWithEvent:
                instance.ChangePin(changed, STATUS_STREAMING, 0, static_cast<uint32_t>(block / 2));
                instance.Process(block);
                instance.ClearRequests();
                break;
        }
        benchmark::DoNotOptimize(instance.Buffer(changed));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}

void BM_LadderDirect(benchmark::State& state) { RunBlocks(state, "ladder", Drive::kDirect); }
void BM_LadderHost(benchmark::State& state) { RunBlocks(state, "ladder", Drive::kHost); }
void BM_LadderHostWithEvent(benchmark::State& state) {
    RunBlocks(state, "ladder", Drive::kHostWithEvent);
}
void BM_ContourDirect(benchmark::State& state) { RunBlocks(state, "contour", Drive::kDirect); }
void BM_ContourHost(benchmark::State& state) { RunBlocks(state, "contour", Drive::kHost); }
void BM_ContourHostWithEvent(benchmark::State& state) {
    RunBlocks(state, "contour", Drive::kHostWithEvent);
}

BENCHMARK(BM_LadderDirect)->Arg(64)->Arg(256);
BENCHMARK(BM_LadderHost)->Arg(64)->Arg(256);
BENCHMARK(BM_LadderHostWithEvent)->Arg(64)->Arg(256);
BENCHMARK(BM_ContourDirect)->Arg(64)->Arg(256);
BENCHMARK(BM_ContourHost)->Arg(64)->Arg(256);
BENCHMARK(BM_ContourHostWithEvent)->Arg(64)->Arg(256);

// glibc keeps a large block that was freed for the next request of its size, once one has
// been freed: the second render in a process would reuse the first one's pages, already
// faulted in, and look cheaper than any render a user runs (one per process). Large blocks
// are always mapped fresh from here on.
void FreshMemoryPerRender() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// One minute of noise through the ladder with every pin at its default (the F5-Q5 digital
// kernel), rendered by the patch engine at block 256: into memory, and into a new WAV file.
// render_over_process is the whole render's time over the time spent in the module's process
// calls (the host's Instance::Process), both on the steady clock, so 1.0 would be an engine
// that costs nothing. Each iteration gives its own ratio, so that one slowed by other work on
// the machine does not spoil the rest: the counters are the median and the lowest of them.
// Every render finds its memory as a fresh process would: see FreshMemoryPerRender. The file
// of one render is removed before the next, outside the timing: replacing a file
// costs what the file system charges for it (ext4 writes the new file out before the rename
// that replaces the old one), which is not the render's.
void BM_RenderOneMinuteLadder(benchmark::State& state) {
    FreshMemoryPerRender();
    const bool to_file = state.range(0) != 0;
    constexpr double kSeconds = 60.0;
    auto noise = std::make_shared<std::vector<float>>(Noise(static_cast<size_t>(kSeconds * 48000)));
    vxhost::Patch patch;
    patch.base_dir = ".";
    vxhost::PatchModule node;
    node.name = "filter";
    node.module = ModulePath("ladder");
    vxhost::PatchInput signal;
    signal.pin = "Signal";
    signal.source.kind = vxhost::SourceKind::kBuffer;
    signal.source.samples = noise;
    node.inputs.push_back(signal);
    patch.nodes.push_back(node);
    vxhost::PatchOutput sink;
    sink.from.push_back("filter.Output");
    const std::string path = "/tmp/vxhost-bench-" + std::to_string(::getpid()) + ".wav";
    if (to_file) sink.path = path;
    patch.sinks.push_back(sink);
    // Timing every process call costs two clock reads a block, a few percent of a render on
    // a virtual machine: each iteration renders twice, once timing the process calls and once
    // as a user's render runs, in turn order, and the ratio is the plain render's time over
    // the timed one's process time.
    vxhost::RenderOptions timed;
    timed.time_processing = true;
    const vxhost::RenderOptions plain;
    std::vector<double> ratios;
    double process_seconds = 0.0;
    auto render = [&](const vxhost::RenderOptions& options, double* process) {
        const auto start = std::chrono::steady_clock::now();
        vxhost::RenderResult result = vxhost::RenderPatch(patch, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.frames);
        if (process != nullptr) *process = result.process_seconds;
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        return seconds;
    };
    for (auto _ : state) {
        try {
            double process = 0.0;
            double seconds = 0.0;
            if (ratios.size() % 2 == 0) {
                render(timed, &process);
                seconds = render(plain, nullptr);
            } else {
                seconds = render(plain, nullptr);
                render(timed, &process);
            }
            ratios.push_back(seconds / std::max(process, 1e-9));
            process_seconds += process;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    if (ratios.empty()) return;
    state.counters["render_over_process"] = vxbench::Median(ratios);
    state.counters["lowest"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["process_ms"] = 1e3 * process_seconds / static_cast<double>(ratios.size());
    state.counters["realtime_factor"] = benchmark::Counter(
        2 * kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOneMinuteLadder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
