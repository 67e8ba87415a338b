// The checks that run a bundle's plug-ins through lilv as a host does: at the usual rates, in
// runs of every length up to the announced maximum, re-activated, with hostile controls,
// counting the heap allocations of run() and the heap left behind by instances.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "../AudioThreadCounter.h"
#include "../Child.h"
#include "BundleChecks.h"
#include "BundleFindings.h"
#include "BundleHost.h"
#include "BundleWorld.h"

namespace vxvalidate {

namespace {

using State = CheckResult::State;

// The block lengths announced to every instance: runs are nominally 256 frames and never
// longer than 4096.
constexpr int32_t kNominalBlock = 256;
constexpr int32_t kMaxBlock = 4096;
constexpr double kRate = 48000.0;

std::string Reproducer(double rate, uint32_t block, uint64_t seed) {
    return " | rate " + std::to_string(static_cast<int>(rate)) + " Hz, block " +
           std::to_string(block) + ", nominal block " + std::to_string(kNominalBlock) + ", seed " +
           std::to_string(seed);
}

// Runs `body` for every plug-in of the bundle in a child; lilv's and the plug-in's own
// complaints are kept out of the terminal, and added to a failure. The first exception of a
// plug-in is its failure.
CheckResult ForEachPlugin(const BundleContext& context,
                          const std::function<std::string(const LilvPlugin*)>& body) {
    return InBundleChild(context, [&] {
        Findings found;
        StderrCapture capture;
        BundleWorld world(context.bundle);
        const std::vector<const LilvPlugin*> plugins = world.Plugins();
        if (plugins.empty()) found.failures.push_back("no plug-in to run (see lv2-turtle)");
        for (const LilvPlugin* plugin : plugins) {
            const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
            ReportProgress(uri);
            try {
                const std::string note = body(plugin);
                if (!note.empty()) found.notes.push_back(note);
            } catch (const std::exception& error) {
                const std::string said = capture.Take();  // e.g. why lilv could not load it
                found.failures.push_back(error.what() + (said.empty() ? "" : " | " + said));
            }
            capture.Take();
        }
        if (found.notes.size() > 1 &&
            std::adjacent_find(found.notes.begin(), found.notes.end(), std::not_equal_to<>()) ==
                found.notes.end())
            found.notes.resize(1);  // the same note for every plug-in, once
        return found;
    });
}

void ExpectFinite(const PluginRun& run, uint32_t frames, const std::string& when) {
    const std::string fault = run.NonFiniteOutput(frames);
    if (!fault.empty()) throw std::runtime_error(fault + " " + when);
}

}  // namespace

CheckResult CheckBundleRealTime(const BundleContext& context) {
    const int rounds = 2 * context.level;
    return ForEachPlugin(context, [&](const LilvPlugin* plugin) -> std::string {
        const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        bool declared = false;
        for (const LilvNodes* list : {optional, required}) {
            LILV_FOREACH(nodes, i, list) {
                declared = declared || std::strcmp(lilv_node_as_uri(lilv_nodes_get(list, i)),
                                                   VX_LV2 "hardRTCapable") == 0;
            }
        }
        lilv_nodes_free(optional);
        lilv_nodes_free(required);
        if (!declared) throw std::runtime_error(uri + ": lv2:hardRTCapable is not declared");
        if (!AudioThreadCountingAvailable()) return "audio-thread calls not counted in this build";
        HostFeatures features(kNominalBlock, kMaxBlock);
        PluginRun run(plugin, kRate, features, context.seed);
        run.Activate();
        const uint32_t lengths[] = {kNominalBlock, 1, 64, kMaxBlock, 0, 1000};
        for (int round = 0; round < rounds; ++round) {
            for (uint32_t frames : lengths) {
                run.Fill(frames);
                TakeAudioThreadCount();
                {
                    CountAudioThreadCalls counting;
                    run.RunFilled(frames);
                }
                const AudioThreadCount count = TakeAudioThreadCount();
                if (count.Any()) {
                    throw std::runtime_error(uri + ": run(" + std::to_string(frames) + ") made " +
                                             count.Describe() + " in run " +
                                             std::to_string(round * std::size(lengths) + 1) +
                                             Reproducer(kRate, frames, context.seed));
                }
            }
        }
        return "declared; no heap allocation, lock, sleep or blocking call in " +
               std::to_string(rounds * std::size(lengths)) + " run calls per plug-in";
    });
}

CheckResult CheckBundleRates(const BundleContext& context) {
    return ForEachPlugin(context, [&](const LilvPlugin* plugin) -> std::string {
        const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
        // run(0), the nominal block, shorter and odd runs, and runs up to the announced maximum.
        const uint32_t lengths[] = {0, kNominalBlock, 1, 1000, kMaxBlock, 17, kMaxBlock};
        for (double rate : rates) {
            HostFeatures features(kNominalBlock, kMaxBlock);
            PluginRun run(plugin, rate, features, context.seed);
            run.Activate();
            for (uint32_t frames : lengths) {
                run.Run(frames);
                ExpectFinite(run, frames,
                             "after run(" + std::to_string(frames) + ")" +
                                 Reproducer(rate, frames, context.seed));
            }
        }
        return "5 rates, runs of 0 to " + std::to_string(kMaxBlock) + " frames";
    });
}

CheckResult CheckBundleReactivate(const BundleContext& context) {
    return ForEachPlugin(context, [&](const LilvPlugin* plugin) -> std::string {
        constexpr uint32_t kBlock = kNominalBlock;
        constexpr int kRuns = 8;
        const uint64_t second_seed = context.seed + 1;
        HostFeatures features(kNominalBlock, kMaxBlock);
        PluginRun used(plugin, kRate, features, context.seed);
        used.Activate();
        for (int i = 0; i < kRuns; ++i) used.Run(kBlock);
        used.Deactivate();
        used.Activate();
        used.Reseed(second_seed);
        // A fresh instance of the same session: with the used one's state, if it keeps one.
        PluginRun fresh(plugin, kRate, features, second_seed);
        used.CopyStateTo(fresh);
        fresh.Activate();
        for (int i = 0; i < kRuns; ++i) {
            used.Run(kBlock);
            fresh.Run(kBlock);
            const std::vector<float> again = used.Outputs(kBlock);
            const std::vector<float> first = fresh.Outputs(kBlock);
            const auto [a, b] =
                std::mismatch(again.begin(), again.end(), first.begin(),
                              [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
            if (a != again.end()) {
                const size_t at = static_cast<size_t>(a - again.begin());
                throw std::runtime_error(used.OutputAt(at, kBlock) + " of run " +
                                         std::to_string(i + 1) +
                                         " after deactivate and activate is " + std::to_string(*a) +
                                         ", a fresh instance gives " + std::to_string(*b) +
                                         ": activate does not reset the plug-in" +
                                         Reproducer(kRate, kBlock, context.seed));
            }
        }
        return "re-activated output equals a fresh instance's over " +
               std::to_string(kRuns * kBlock) + " frames";
    });
}

CheckResult CheckBundleHostile(const BundleContext& context) {
    const int runs = 50 * context.level;
    return ForEachPlugin(context, [&](const LilvPlugin* plugin) -> std::string {
        constexpr uint32_t kBlock = 64;
        HostFeatures features(kNominalBlock, kMaxBlock);
        PluginRun run(plugin, kRate, features, context.seed);
        run.Activate();
        int controls = 0;
        for (const RunPort& port : run.Ports()) {
            if (!port.control || !port.input) continue;
            ++controls;
            const std::string where = " | NaN on " + PortLabel(run.Uri(), port);
            for (int i = 0; i < 4; ++i) run.Run(kBlock);
            run.SetControl(port.index, std::nanf(""));
            for (int i = 0; i < 4; ++i) run.Run(kBlock);
            run.SetControl(port.index, port.fallback);
            for (int i = 0; i < 8; ++i) {
                run.Run(kBlock);
                ExpectFinite(run, kBlock,
                             "after its default came back" + where +
                                 Reproducer(kRate, kBlock, context.seed));
            }
        }
        // Every control input set to a new value in its range (a scale point where it has
        // them) before every run.
        std::mt19937_64 random(context.seed);
        for (int i = 0; i < runs; ++i) {
            for (const RunPort& port : run.Ports()) {
                if (!port.control || !port.input) continue;
                float value =
                    std::uniform_real_distribution<float>(port.minimum, port.maximum)(random);
                if (!port.points.empty()) value = port.points[random() % port.points.size()];
                run.SetControl(port.index, value);
            }
            run.Run(kBlock);
            ExpectFinite(run, kBlock,
                         "with every control changed before each run, run " +
                             std::to_string(i + 1) + Reproducer(kRate, kBlock, context.seed));
        }
        return std::to_string(controls) + " controls set to NaN and back; " + std::to_string(runs) +
               " runs with changing controls";
    });
}

CheckResult CheckBundleLifecycle(const BundleContext& context) {
    if (HeapBytesInUse() == 0)
        return {State::kSkipped, "heap figures are not available in sanitizer builds"};
    const int cycles = context.level == 1 ? 100 : context.level < 7 ? 1000 : 2000;
    return ForEachPlugin(context, [&](const LilvPlugin* plugin) -> std::string {
        const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        constexpr int kWarm = 20;
        HostFeatures features(kNominalBlock, kMaxBlock);
        // One instance stays open throughout, so that the binaries stay loaded: the dynamic
        // loader's own bookkeeping for loading them again and again is not the plug-in's leak.
        PluginRun anchor(plugin, kRate, features, context.seed, 64);
        // The heap after the warm-up, after half the cycles and at the end: a leak grows it in
        // both halves, where a one-off allocation (a cache filled late) shows in one only.
        size_t heap[3] = {0, 0, 0};
        const int half = cycles / 2;
        for (int cycle = 0; cycle < kWarm + 2 * half; ++cycle) {
            if (cycle == kWarm) heap[0] = HeapBytesInUse();
            if (cycle == kWarm + half) heap[1] = HeapBytesInUse();
            PluginRun run(plugin, kRate, features, context.seed, 64);  // small: cycles are many
            if (cycle % 2 == 0) {  // every other instance is freed without having run
                run.Activate();
                run.Run(64);
            }
        }
        heap[2] = HeapBytesInUse();
        auto per_cycle = [&](size_t from, size_t to) {
            return to > from ? static_cast<double>(to - from) / half : 0.0;
        };
        if (per_cycle(heap[0], heap[1]) >= 8.0 && per_cycle(heap[1], heap[2]) >= 8.0) {
            throw std::runtime_error(uri + ": leak: the heap grew by " +
                                     std::to_string(heap[2] - heap[0]) + " bytes over " +
                                     std::to_string(2 * half) + " instantiate/cleanup cycles (" +
                                     std::to_string(per_cycle(heap[0], heap[2]) / 2) +
                                     " bytes per cycle)" + Reproducer(kRate, 64, context.seed));
        }
        return std::to_string(2 * half) + " cycles per plug-in without heap growth";
    });
}

}  // namespace vxvalidate
