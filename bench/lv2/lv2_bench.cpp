// What the LV2 bridge costs on top of the module's own work, per sample.
//
// Direct: the module's process entry called on an opened instance's buffers, nothing else.
// Bridge: run(n) of the DAW-form plug-in as a host calls it: the bridge copies the signal in,
// checks every control port for a change, runs the module and copies the output out.
// BridgeWithChange: the same with a control value that changes every run (a single change
// delivered at the run's first sample), the busiest case automation produces.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

std::vector<float> Noise(size_t count) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = noise(generator);
    return samples;
}

void BM_LadderDirect(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    auto library = vxhost::ModuleLibrary::Load(std::string(VX_MODULE_DIR) + "/ladder.so");
    vxhost::InstanceOptions options;
    options.block_size = block;
    vxhost::Instance instance(library, options);
    instance.SetInitialStatus(0, STATUS_STREAMING);
    const std::vector<float> noise = Noise(static_cast<size_t>(block));
    std::copy(noise.begin(), noise.end(), instance.Buffer(0));
    instance.Open();
    for (auto _ : state) {
        instance.ProcessEntry()(instance.Object(), 0, block);
        benchmark::DoNotOptimize(instance.Buffer(10));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
    static std::vector<std::string> uris;
    for (size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

void RunBridge(benchmark::State& state, bool change_every_run) {
    const auto block = static_cast<int32_t>(state.range(0));
    const std::string bundle = std::string(VX_LV2_DIR) + "/ladder.lv2/";
    void* binary = dlopen((bundle + "vxlv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        binary ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(binary, "lv2_descriptor"))
               : nullptr;
    const LV2_Descriptor* descriptor = entry ? entry(0) : nullptr;
    if (descriptor == nullptr) {
        state.SkipWithError("cannot load the ladder bundle");
        return;
    }
    LV2_URID_Map map{nullptr, &Map};
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         Map(nullptr, "http://lv2plug.in/ns/ext/atom#Int"), &block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature map_feature{LV2_URID__map, &map};
    const LV2_Feature options_feature{LV2_OPTIONS__options,
                                      const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&map_feature, &options_feature, nullptr};
    LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, bundle.c_str(), features);
    // Ports as in the bundle: 0 Signal, 1-3 settings in volts, 4-9 lists, 10 Output.
    std::vector<float> input = Noise(static_cast<size_t>(block));
    std::vector<float> output(static_cast<size_t>(block));
    float controls[10] = {0, 5, 5, 10, 0, 3, 3, 1, 0, 2};
    descriptor->connect_port(handle, 0, input.data());
    for (uint32_t port = 1; port < 10; ++port)
        descriptor->connect_port(handle, port, &controls[port]);
    descriptor->connect_port(handle, 10, output.data());
    descriptor->activate(handle);
    float pitch = 5.0f;
    for (auto _ : state) {
        if (change_every_run) {
            pitch = pitch == 5.0f ? 5.5f : 5.0f;
            controls[1] = pitch;
        }
        descriptor->run(handle, static_cast<uint32_t>(block));
        benchmark::DoNotOptimize(output.data());
    }
    descriptor->deactivate(handle);
    descriptor->cleanup(handle);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}

void BM_LadderBridge(benchmark::State& state) { RunBridge(state, false); }
void BM_LadderBridgeWithChange(benchmark::State& state) { RunBridge(state, true); }

BENCHMARK(BM_LadderDirect)->Arg(64)->Arg(1024);
BENCHMARK(BM_LadderBridge)->Arg(64)->Arg(1024);
BENCHMARK(BM_LadderBridgeWithChange)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
