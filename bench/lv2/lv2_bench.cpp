// What the LV2 bridge costs on top of each module's own work, per sample.
//
// For every bundle of the build, at host blocks of 64, 256 and 1024 samples: the DAW-form
// plug-in's run(n), as a host calls it, against the module's process call of n samples through
// the same real-time engine the bridge runs (vxlv2::ModuleRunner), with exactly the same
// settings (every control at its default, the signal ports fed the same noise). The bridge runs
// the module in 64-sample grid cells whatever n is, so the ratio includes what the grid costs
// at long host blocks. The plug-in's output is first compared bit for bit, over a few blocks,
// with the module run in grid cells one cell earlier; then the loop alternates chunks of direct
// and bridge calls, so that both meet the same load of a shared machine, and reports each
// side's ns per sample and the ratio bridge / direct.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleRunner.h"
#include "PortMap.h"

namespace {

using vxlv2::PortKind;

std::vector<float> Noise(size_t count) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = noise(generator);
    return samples;
}

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
    static std::vector<std::string> uris;
    for (size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One module both ways: an instance called through its process entry, and the DAW-form
// plug-in of its bundle.
class Pair {
public:
    Pair(const std::string& bundle, int32_t block) : m_block(block) {
        const vxlv2::PortMap map = vxlv2::ParsePortMap(ReadFile(bundle + "/bridge.ports"));
        m_library = vxhost::ModuleLibrary::Load(bundle + "/" + map.module_file);
        const std::vector<vxhost::PinDescription>& pins = m_library->Pins();
        m_noise = Noise(static_cast<size_t>(block));

        m_binary = dlopen((bundle + "/vxlv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto entry =
            m_binary ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(m_binary, "lv2_descriptor"))
                     : nullptr;
        m_descriptor = entry ? entry(0) : nullptr;
        if (m_descriptor == nullptr) throw std::runtime_error("cannot load " + bundle);
        LV2_URID_Map map_feature_data{nullptr, &Map};
        m_map = map_feature_data;
        m_options[0] = {LV2_OPTIONS_INSTANCE,
                        0,
                        Map(nullptr, LV2_BUF_SIZE__maxBlockLength),
                        sizeof(int32_t),
                        Map(nullptr, "http://lv2plug.in/ns/ext/atom#Int"),
                        &m_block};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature map_feature{LV2_URID__map, &m_map};
        const LV2_Feature options_feature{LV2_OPTIONS__options, m_options};
        const LV2_Feature* features[] = {&map_feature, &options_feature, nullptr};
        m_handle = m_descriptor->instantiate(m_descriptor, 48000.0, bundle.c_str(), features);
        if (m_handle == nullptr) throw std::runtime_error("cannot instantiate " + bundle);

        const auto& ports = map.ports[static_cast<int>(vxlv2::PluginForm::kDaw)];
        m_controls.resize(ports.size());
        for (const vxlv2::PortEntry& port : ports) {
            if (port.pin < 0) {
                // Latency out, bypass off (enabled).
                m_controls[port.index] = 1.0f;
                m_descriptor->connect_port(m_handle, port.index, &m_controls[port.index]);
                continue;
            }
            const vxhost::PinDescription& pin = pins[static_cast<size_t>(port.pin)];
            if (pin.IsOutput()) {
                m_outputs.push_back({port.pin, std::vector<float>(static_cast<size_t>(block))});
                m_descriptor->connect_port(m_handle, port.index, m_outputs.back().second.data());
            } else if (port.kind == PortKind::kAudio || port.kind == PortKind::kCv) {
                m_signals.push_back(port.pin);
                m_descriptor->connect_port(m_handle, port.index, m_noise.data());
            } else {
                // The same setting both ways: the pin's default (volts for a control, Hz for a
                // pitch shown in Hz, the item value for a list), which the direct instance
                // holds already.
                const double volts = std::strtod(pin.default_text.c_str(), nullptr);
                m_controls[port.index] =
                    port.kind == PortKind::kList ? static_cast<float>(pin.DefaultItem())
                    : port.kind == PortKind::kHz ? static_cast<float>(vxlv2::VoltsToHz(volts))
                                                 : static_cast<float>(volts);
                m_descriptor->connect_port(m_handle, port.index, &m_controls[port.index]);
            }
        }
        m_direct = MakeDirect();
        m_descriptor->activate(m_handle);
    }

    ~Pair() {
        if (m_handle != nullptr) {
            m_descriptor->deactivate(m_handle);
            m_descriptor->cleanup(m_handle);
        }
        m_direct.reset();
        if (m_binary != nullptr) dlclose(m_binary);
    }

    // A few host blocks of the plug-in against the module run as the bridge runs it, in
    // grid cells through the host engine (which delivers the settings at the first cell, as
    // the bridge does), one cell earlier: whether the outputs agree bit for bit.
    bool SameOutput(int32_t blocks) {
        const auto cell = static_cast<size_t>(vxlv2::kGridCell);
        const size_t total = static_cast<size_t>(blocks) * static_cast<size_t>(m_block);
        const int32_t pin = m_outputs.front().first;
        std::vector<float> expected(total + cell, 0.0f);
        auto reference = MakeDirect(vxlv2::kGridCell);
        for (size_t at = 0; at < total; at += cell) {
            // The host feeds the same block of noise at every run.
            for (const int32_t signal : m_signals) {
                for (size_t i = 0; i < cell; ++i)
                    reference->Buffer(signal)[i] = m_noise[(at + i) % m_noise.size()];
            }
            reference->Process(vxlv2::kGridCell);
            std::copy_n(reference->Buffer(pin), cell,
                        expected.begin() + static_cast<std::ptrdiff_t>(at + cell));
        }
        bool same = true;
        for (int32_t b = 0; b < blocks; ++b) {
            Bridge();
            same = same && std::memcmp(m_outputs.front().second.data(),
                                       expected.data() +
                                           static_cast<size_t>(b) * static_cast<size_t>(m_block),
                                       sizeof(float) * static_cast<size_t>(m_block)) == 0;
        }
        return same;
    }

    // Whether two fresh direct instances give the same output: where they do not (a module
    // whose instances draw from a generator shared by the process), the bridge's output
    // cannot be held against the direct one either.
    bool InstancesAgree(int32_t blocks) {
        auto a = MakeDirect();
        auto b = MakeDirect();
        bool same = true;
        for (int32_t n = 0; n < blocks; ++n) {
            a->Process(m_block);
            b->Process(m_block);
            for (const auto& output : m_outputs) {
                same = same && std::memcmp(a->Buffer(output.first), b->Buffer(output.first),
                                           sizeof(float) * static_cast<size_t>(m_block)) == 0;
            }
        }
        return same;
    }

    // The module's process call through the host engine, as the bridge makes it inside run():
    // what is left between the two is the bridge's own work.
    void Direct() {
        m_direct->Process(m_block);
        benchmark::DoNotOptimize(m_direct->Buffer(m_outputs.front().first));
    }

    void Bridge() {
        m_descriptor->run(m_handle, static_cast<uint32_t>(m_block));
        benchmark::DoNotOptimize(m_outputs.front().second.data());
    }

private:
    // A direct instance with every input's value and status queued for its first call, in pin
    // order, as the bridge delivers them.
    std::unique_ptr<vxlv2::ModuleRunner> MakeDirect(int32_t block = 0) {
        block = block > 0 ? block : m_block;
        auto direct = std::make_unique<vxlv2::ModuleRunner>(m_library, 48000.0f, block);
        for (const vxhost::PinDescription& pin : m_library->Pins()) {
            if (pin.IsOutput()) continue;
            const bool signal =
                std::find(m_signals.begin(), m_signals.end(), pin.index) != m_signals.end();
            if (signal)
                std::copy(m_noise.begin(), m_noise.begin() + block, direct->Buffer(pin.index));
            direct->ChangePin(pin.index, signal ? STATUS_STREAMING : STATUS_STEADY,
                              pin.IsList() ? pin.DefaultItem() : 0, 0);
        }
        return direct;
    }

    int32_t m_block;
    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    std::vector<float> m_noise;
    std::unique_ptr<vxlv2::ModuleRunner> m_direct;
    void* m_binary = nullptr;
    const LV2_Descriptor* m_descriptor = nullptr;
    LV2_Handle m_handle = nullptr;
    LV2_URID_Map m_map{};
    LV2_Options_Option m_options[2]{};
    std::vector<float> m_controls;
    std::vector<int32_t> m_signals;
    std::vector<std::pair<int32_t, std::vector<float>>> m_outputs;
};

void BM_BridgeOverDirect(benchmark::State& state, const std::string& bundle) {
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<Pair> pair;
    try {
        pair = std::make_unique<Pair>(bundle, block);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const bool same = pair->SameOutput(8);
    if (!same && pair->InstancesAgree(8)) {
        state.SkipWithError("bridge and direct outputs differ");
        return;
    }
    const int32_t chunk = std::max(1, 16384 / block);
    double direct = 0.0;
    double bridge = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Direct();
        const auto t1 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Bridge();
        const auto t2 = Clock::now();
        direct += std::chrono::duration<double>(t1 - t0).count();
        bridge += std::chrono::duration<double>(t2 - t1).count();
    }
    const double samples = static_cast<double>(state.iterations()) * chunk * block;
    state.counters["direct_ns"] = direct / samples * 1e9;
    state.counters["bridge_ns"] = bridge / samples * 1e9;
    state.counters["bridge/direct"] = bridge / direct;
    // 0: the module's instances differ from each other (B-Aleator's tables), so its outputs
    // were not comparable.
    state.counters["bits_equal"] = same ? 1 : 0;
}

// One benchmark per bundle of the build and block size.
const bool kRegistered = [] {
    std::vector<std::string> bundles;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(VX_LV2_DIR, error)) {
        if (entry.path().extension() == ".lv2") bundles.push_back(entry.path().string());
    }
    std::sort(bundles.begin(), bundles.end());
    for (const std::string& bundle : bundles) {
        const std::string name = std::filesystem::path(bundle).stem().string();
        benchmark::RegisterBenchmark(
            ("BM_BridgeOverDirect/" + name).c_str(),
            [bundle](benchmark::State& state) { BM_BridgeOverDirect(state, bundle); })
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024)
            ->MinTime(0.3);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
