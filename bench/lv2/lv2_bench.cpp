// What the LV2 bridge costs on top of each module's own work, per sample.
//
// For every bundle of the build, at host blocks of 64, 256 and 1024 samples: the DAW-form
// plug-in's run(n), as a host calls it, against the module's process call of n samples through
// the same real-time engine the bridge runs (vxlv2::ModuleRunner), with exactly the same
// settings (every control at its default, the signal ports fed the same noise) and, for a
// module whose instances draw from a generator shared by the process, the same seed (the
// plug-in's through its state, the direct instance's through vxhost::SeedSharedGenerator).
//
// The two instances that are timed are first compared bit for bit over a few blocks, every
// output: the plug-in's output must be the direct one a grid cell later. A pair that differs is
// an error, not a ratio. Then the loop alternates chunks of direct calls, bridge calls, a bare
// copy of the samples the plug-in's audio ports carry (one memcpy per port, in and out) and
// the module alone in grid-cell calls, so that all four meet the same load of a shared
// machine, and reports each one's ns per sample, the ratio bridge / direct, copy_floor =
// (direct + copy) / direct, the least a bridge that copies its ports into the module's buffers
// and back could reach, and cells/direct: what the module itself costs more when it is called
// every 64 samples, which a bridge that runs it one cell per call cannot avoid (the ladder and
// contour; the others get the whole cells of a run in one call).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ModuleRunner.h"
#include "PortMap.h"
#include "vxhost/GeneratorSeed.h"

namespace {

using vxlv2::PortKind;

using vxbench::Noise;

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

// The seed of both sides of a module that draws from a generator shared by the process.
constexpr int32_t kSeed = 20261218;

// The state a host restores: the seed, as the plug-in saved it.
const void* RetrieveSeed(LV2_State_Handle, uint32_t key, size_t* size, uint32_t* type,
                         uint32_t* flags) {
    static const int32_t seed = kSeed;
    if (key != Map(nullptr, "urn:voxhall:lv2:seed")) return nullptr;
    *size = sizeof seed;
    *type = Map(nullptr, LV2_ATOM__Int);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return &seed;
}

// One module both ways: an instance called through its process entry, and the DAW-form
// plug-in of its bundle.
class Pair {
public:
    Pair(const std::string& bundle, int32_t block) : m_block(block) {
        const vxlv2::PortMap map = vxlv2::ParsePortMap(ReadFile(bundle + "/bridge.ports"));
        m_seeded = map.seed_state;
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
                        Map(nullptr, LV2_ATOM__Int),
                        &m_block};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature map_feature{LV2_URID__map, &m_map};
        const LV2_Feature options_feature{LV2_OPTIONS__options, m_options};
        const LV2_Feature* features[] = {&map_feature, &options_feature, nullptr};
        m_handle = m_descriptor->instantiate(m_descriptor, 48000.0, bundle.c_str(), features);
        if (m_handle == nullptr) throw std::runtime_error("cannot instantiate " + bundle);
        if (m_seeded) {
            const auto* state = static_cast<const LV2_State_Interface*>(
                m_descriptor->extension_data(LV2_STATE__interface));
            if (state == nullptr ||
                state->restore(m_handle, &RetrieveSeed, nullptr, 0, features) != LV2_STATE_SUCCESS)
                throw std::runtime_error("cannot restore the seed of " + bundle);
        }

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
        m_cells = MakeDirect(vxlv2::kGridCell);
        m_descriptor->activate(m_handle);
        m_copy_in.assign(static_cast<size_t>(block), 0.0f);
        m_copy_out.assign(static_cast<size_t>(block), 0.0f);
    }

    ~Pair() {
        if (m_handle != nullptr) {
            m_descriptor->deactivate(m_handle);
            m_descriptor->cleanup(m_handle);
        }
        m_direct.reset();
        m_cells.reset();
        if (m_binary != nullptr) dlclose(m_binary);
    }

    // The first `blocks` host blocks of the two instances that are then timed, every output
    // compared: the plug-in's output must be the direct one a grid cell later (zeros before).
    // Empty when they agree bit for bit, else where they first differ.
    std::string FirstDifference(int32_t blocks) {
        const auto cell = static_cast<size_t>(vxlv2::kGridCell);
        const auto block = static_cast<size_t>(m_block);
        std::string difference;
        std::vector<std::vector<float>> direct(m_outputs.size()), bridge(m_outputs.size());
        for (int32_t b = 0; b < blocks; ++b) {
            Direct();
            Bridge();
            for (size_t o = 0; o < m_outputs.size(); ++o) {
                const float* from = m_direct->Buffer(m_outputs[o].first);
                direct[o].insert(direct[o].end(), from, from + block);
                bridge[o].insert(bridge[o].end(), m_outputs[o].second.begin(),
                                 m_outputs[o].second.end());
            }
        }
        for (size_t o = 0; o < m_outputs.size(); ++o) {
            direct[o].insert(direct[o].begin(), cell, 0.0f);
            for (size_t i = 0; i < bridge[o].size(); ++i) {
                if (std::memcmp(&bridge[o][i], &direct[o][i], sizeof(float)) != 0) {
                    return "output pin " + std::to_string(m_outputs[o].first) + " sample " +
                           std::to_string(i) + ": bridge " + std::to_string(bridge[o][i]) +
                           ", direct one cell earlier " + std::to_string(direct[o][i]);
                }
            }
        }
        return "";
    }

    // The module's process call through the host engine, as the bridge makes it inside run():
    // what is left between the two is the bridge's own work.
    void Direct() {
        m_direct->Process(m_block);
        benchmark::DoNotOptimize(m_direct->Buffer(m_outputs.front().first));
    }

    // The module alone, as many samples in calls of one grid cell.
    void Cells() {
        for (int32_t done = 0; done < m_block; done += vxlv2::kGridCell)
            m_cells->Process(vxlv2::kGridCell);
        benchmark::DoNotOptimize(m_cells->Buffer(m_outputs.front().first));
    }

    void Bridge() {
        m_descriptor->run(m_handle, static_cast<uint32_t>(m_block));
        benchmark::DoNotOptimize(m_outputs.front().second.data());
    }

    // The samples the plug-in's audio ports carry, copied once each way: in from the host's
    // input buffers, out into its output buffers.
    void Copy() {
        const size_t bytes = sizeof(float) * static_cast<size_t>(m_block);
        for (size_t i = 0; i < m_signals.size(); ++i) {
            std::memcpy(m_copy_in.data(), m_noise.data(), bytes);
            benchmark::DoNotOptimize(m_copy_in.data());
        }
        for (auto& output : m_outputs) {
            std::memcpy(output.second.data(), m_copy_out.data(), bytes);
            benchmark::DoNotOptimize(output.second.data());
        }
    }

private:
    // A direct instance with every input's value and status queued for its first call, in pin
    // order, as the bridge delivers them; opened right after the shared generator took the
    // plug-in's seed, as the plug-in opens its own.
    std::unique_ptr<vxlv2::ModuleRunner> MakeDirect(int32_t block = 0) {
        block = block > 0 ? block : m_block;
        if (m_seeded) vxhost::SeedSharedGenerator(m_library, 48000.0f, kSeed);
        auto direct = std::make_unique<vxlv2::ModuleRunner>(m_library, 48000.0f, block);
        for (const vxhost::PinDescription& pin : m_library->Pins()) {
            if (pin.IsOutput()) continue;
            const bool signal =
                std::find(m_signals.begin(), m_signals.end(), pin.index) != m_signals.end();
            if (signal) std::copy_n(m_noise.begin(), block, direct->Buffer(pin.index));
            direct->ChangePin(pin.index, signal ? STATUS_STREAMING : STATUS_STEADY,
                              pin.IsList() ? pin.DefaultItem() : 0, 0);
        }
        return direct;
    }

    int32_t m_block;
    bool m_seeded = false;
    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    std::vector<float> m_noise;
    std::unique_ptr<vxlv2::ModuleRunner> m_direct;
    std::unique_ptr<vxlv2::ModuleRunner> m_cells;
    void* m_binary = nullptr;
    const LV2_Descriptor* m_descriptor = nullptr;
    LV2_Handle m_handle = nullptr;
    LV2_URID_Map m_map{};
    LV2_Options_Option m_options[2]{};
    std::vector<float> m_controls;
    std::vector<int32_t> m_signals;
    std::vector<std::pair<int32_t, std::vector<float>>> m_outputs;
    std::vector<float> m_copy_in, m_copy_out;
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
    // At least 16 cells, and more than one host block.
    const std::string difference = pair->FirstDifference(std::max(4, 1024 / block));
    if (!difference.empty()) {
        state.SkipWithError(("bridge and direct outputs differ: " + difference).c_str());
        return;
    }
    // Each iteration times one chunk of each side back to back; the figures are medians over
    // the iterations, so that a stretch where another process took the core weighs no more
    // than one iteration.
    const int32_t chunk = std::max(1, 16384 / block);
    std::vector<double> direct, bridge, copy, cells, ratio, floor, cell_ratio;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Direct();
        const auto t1 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Bridge();
        const auto t2 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Copy();
        const auto t3 = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) pair->Cells();
        const auto t4 = Clock::now();
        direct.push_back(std::chrono::duration<double>(t1 - t0).count());
        bridge.push_back(std::chrono::duration<double>(t2 - t1).count());
        copy.push_back(std::chrono::duration<double>(t3 - t2).count());
        cells.push_back(std::chrono::duration<double>(t4 - t3).count());
        ratio.push_back(bridge.back() / direct.back());
        floor.push_back((direct.back() + copy.back()) / direct.back());
        cell_ratio.push_back(cells.back() / direct.back());
    }
    using vxbench::Median;
    const double ns_per_sample = 1e9 / (static_cast<double>(chunk) * block);
    state.counters["direct_ns"] = Median(direct) * ns_per_sample;
    state.counters["bridge_ns"] = Median(bridge) * ns_per_sample;
    state.counters["copy_ns"] = Median(copy) * ns_per_sample;
    state.counters["bridge/direct"] = Median(ratio);
    state.counters["copy_floor"] = Median(floor);
    state.counters["cells/direct"] = Median(cell_ratio);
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
