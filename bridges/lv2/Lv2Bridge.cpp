// The LV2 side of the bridge: one binary that serves the plug-ins of its bundle (the DAW
// form, the modular form and, for a module with a gate, the gate form) by loading the module
// library that the bundle carries beside it.
//
// Everything that may allocate, read files or print happens in lv2_descriptor, instantiate,
// deactivate and the state interface (all in LV2's instantiation class, never on the audio
// thread). connect_port, activate and run only copy samples and queue pin changes (Bridge.h).
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "Bridge.h"
#include "NonFiniteCount.h"
#include "PortMap.h"

namespace vxlv2 {
namespace {

// The state key of a module's generator seed.
constexpr const char* kSeedKey = "urn:voxhall:lv2:seed";

struct Library {
    std::string bundle;  // with a trailing slash
    PortMap map;
    std::string error;
    std::string uris[kFormCount];
    LV2_Descriptor descriptors[kFormCount]{};
    int forms = 0;  // descriptors in use: the forms the map has ports for, in form order
    PluginForm form_of[kFormCount]{};
};

Library g_library;
std::once_flag g_library_once;

// What an instance keeps of its host beside the bridge itself.
struct Plugin {
    Bridge bridge;
    const LV2_URID_Map* map = nullptr;
    const LV2_Log_Log* log = nullptr;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Data>
const Data* FeatureData(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0)
            return static_cast<const Data*>(features[i]->data);
    }
    return nullptr;
}

// One line on the host's log when it passes one, else on standard error.
void LogError(const LV2_Log_Log* log, const LV2_URID_Map* map, const std::string& text) {
    if (log != nullptr && map != nullptr) {
        log->printf(log->handle, map->map(map->handle, LV2_LOG__Error), "vxlv2: %s\n",
                    text.c_str());
    } else {
        std::fprintf(stderr, "vxlv2: %s\n", text.c_str());
    }
}

// The host's longest run (buf-size:maxBlockLength among its options), or 0 when it does not
// say.
uint32_t MaxBlockLength(const LV2_Feature* const* features, const LV2_URID_Map* map) {
    const auto* option = FeatureData<LV2_Options_Option>(features, LV2_OPTIONS__options);
    if (option == nullptr || map == nullptr) return 0;
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID type = map->map(map->handle, LV2_ATOM__Int);
    for (; option->key != 0; ++option) {
        if (option->key != key || option->type != type || option->size != sizeof(int32_t) ||
            option->value == nullptr)
            continue;
        int32_t length = 0;
        std::memcpy(&length, option->value, sizeof length);
        return length > 0 ? static_cast<uint32_t>(length) : 0;
    }
    return 0;
}

// A seed of its own for every instance: two instances in one process, or two processes
// started in the same millisecond, draw different noise until a saved state says otherwise.
uint32_t FreshSeed() {
    static std::atomic<uint32_t> instances{0};
    uint32_t entropy = 0;
    try {
        std::random_device device;
        entropy = device();
    } catch (const std::exception&) {
        // No entropy source: the clock and the count still tell the instances apart.
    }
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return entropy ^ static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^
           (instances.fetch_add(1) * 0x9E3779B9u);
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    const auto* map = FeatureData<LV2_URID_Map>(features, LV2_URID__map);
    const auto* log = FeatureData<LV2_Log_Log>(features, LV2_LOG__log);
    PluginForm form = PluginForm::kDaw;
    for (int i = 0; i < g_library.forms; ++i) {
        if (descriptor == &g_library.descriptors[i]) form = g_library.form_of[i];
    }
    std::string bundle = bundle_path != nullptr ? bundle_path : g_library.bundle;
    if (!bundle.empty() && bundle.back() != '/') bundle += '/';
    try {
        return new Plugin{
            Bridge(g_library.map, form, bundle, rate, FreshSeed(), MaxBlockLength(features, map)),
            map, log};
    } catch (const std::exception& error) {
        LogError(log, map, std::string(descriptor->URI) + ": " + error.what());
        return nullptr;
    }
}

Bridge& BridgeOf(LV2_Handle instance) { return static_cast<Plugin*>(instance)->bridge; }

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    BridgeOf(instance).Connect(port, data);
}

void Activate(LV2_Handle instance) { BridgeOf(instance).Activate(); }

void Run(LV2_Handle instance, uint32_t frames) { BridgeOf(instance).Run(frames); }

// Opens the fresh module the next activation starts from, here where allocating is allowed,
// so that activate() itself allocates nothing.
void Deactivate(LV2_Handle instance) {
    auto* plugin = static_cast<Plugin*>(instance);
    try {
        plugin->bridge.Deactivate();
    } catch (const std::exception& error) {
        LogError(
            plugin->log, plugin->map,
            std::string("cannot reopen the module, it goes on where it stopped: ") + error.what());
    }
}

void Cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

// The state of a module with a shared generator: its seed, a portable 32-bit integer.
LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store,
                           LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
    auto* plugin = static_cast<Plugin*>(instance);
    if (plugin->map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    const auto seed = static_cast<int32_t>(plugin->bridge.Seed());
    return store(handle, plugin->map->map(plugin->map->handle, kSeedKey), &seed, sizeof seed,
                 plugin->map->map(plugin->map->handle, LV2_ATOM__Int),
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
    auto* plugin = static_cast<Plugin*>(instance);
    if (plugin->map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value =
        retrieve(handle, plugin->map->map(plugin->map->handle, kSeedKey), &size, &type, &flags);
    // A state without a seed (saved by another version) keeps the instance's own.
    if (value == nullptr) return LV2_STATE_SUCCESS;
    if (type != plugin->map->map(plugin->map->handle, LV2_ATOM__Int) || size != sizeof(int32_t))
        return LV2_STATE_ERR_BAD_TYPE;
    int32_t seed = 0;
    std::memcpy(&seed, value, sizeof seed);
    try {
        plugin->bridge.SetSeed(static_cast<uint32_t>(seed));
    } catch (const std::exception& error) {
        LogError(plugin->log, plugin->map, std::string("cannot restore the seed: ") + error.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

uint64_t NonFiniteReplaced(LV2_Handle instance) { return BridgeOf(instance).NonFiniteReplaced(); }

const void* ExtensionData(const char* uri) {
    static const VxLv2NonFinite nonfinite{NonFiniteReplaced};
    static const LV2_State_Interface state{SaveState, RestoreState};
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, VXLV2_NONFINITE_URI) == 0) return &nonfinite;
    if (std::strcmp(uri, LV2_STATE__interface) == 0 && g_library.map.seed_state) return &state;
    return nullptr;
}

// Reads the bundle's port map once, whichever thread asks first.
void LoadLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadLibrary), &info) == 0 || info.dli_fname == nullptr) {
        g_library.error = "cannot find the bundle this plug-in was loaded from";
        return;
    }
    std::string path = info.dli_fname;
    g_library.bundle = path.substr(0, path.find_last_of('/') + 1);
    try {
        g_library.map = ParsePortMap(ReadFile(g_library.bundle + kPortMapFile));
    } catch (const std::exception& error) {
        g_library.error = g_library.bundle + kPortMapFile + ": " + error.what();
        return;
    }
    for (int form = 0; form < kFormCount; ++form) {
        if (form != 0 && g_library.map.ports[form].empty()) continue;
        const int i = g_library.forms++;
        g_library.form_of[i] = static_cast<PluginForm>(form);
        g_library.uris[i] = g_library.map.uri + kFormSuffixes[form];
        g_library.descriptors[i] = LV2_Descriptor{g_library.uris[i].c_str(),
                                                  Instantiate,
                                                  ConnectPort,
                                                  Activate,
                                                  Run,
                                                  Deactivate,
                                                  Cleanup,
                                                  ExtensionData};
    }
}

}  // namespace
}  // namespace vxlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    std::call_once(vxlv2::g_library_once, vxlv2::LoadLibrary);
    if (!vxlv2::g_library.error.empty()) {
        if (index == 0) std::fprintf(stderr, "vxlv2: %s\n", vxlv2::g_library.error.c_str());
        return nullptr;
    }
    return index < static_cast<uint32_t>(vxlv2::g_library.forms)
               ? &vxlv2::g_library.descriptors[index]
               : nullptr;
}
