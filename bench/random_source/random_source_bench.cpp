// The three B-Aleator process functions at block 1024, per sample: the real library set up
// through the host library, the process entry called directly.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "vxhost/Host.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kGate = 0;
constexpr int32_t kOut = 1;
constexpr int32_t kMode = 2;

// Argument: the Mode item (0 Continuous, 1 Gated, 2 Mixed).
void BM_AleatorProcess(benchmark::State& state) {
    auto library = vxhost::ModuleLibrary::Load(std::string(VX_MODULE_DIR) + "/B-Aleator.so");
    vxhost::Instance instance(library,
                              vxhost::InstanceOptions{44100.0f, kBlock, std::nullopt, 0, 0.0f});
    instance.SetInitialValue(kMode, static_cast<int32_t>(state.range(0)));
    instance.Open();
    // A gate that switches at random, about every 16 samples, so branches cannot settle.
    std::mt19937 generator(1);
    std::bernoulli_distribution flip(1.0 / 16.0);
    float level = 0.5f;
    float* gate = instance.Buffer(kGate);
    for (int32_t i = 0; i < kBlock; ++i) {
        if (flip(generator)) level = level > 0.0f ? 0.0f : 0.5f;
        gate[i] = level;
    }
    const FactoryProcessEntry process = instance.ProcessEntry();
    void* object = instance.Object();
    const float* out = instance.Buffer(kOut);
    for (auto _ : state) {
        process(object, 0, kBlock);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(kBlock),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AleatorProcess)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
