/*
 * Loads every bundle below one directory into a lilv world, describes a plug-in's ports, and runs
 * an instance over whole signals in blocks. A run looks the plug-in up, reads its port list,
 * instantiates it and optionally restores a seed, then connects and activates it. Each block then
 * applies due reactivations and control changes, fills the buffers, reconnects, runs and collects
 * the outputs. Control values and sample buffers are both indexed by port index, while callers
 * address ports by name. The features handed to the plug-in live in the run's own frame, so they
 * outlast the instance, which is freed before returning.
 */
#include "LilvHost.h"

#include <gtest/gtest.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lv2test {

namespace {

// Ids are positions plus one, because 0 means "unmapped" in LV2. The first URI asked for gets 1,
// the next new one 2, and asking for the first again still gives 1. Entries must not be removed or
// reordered while an instance holds ids from here.
struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self->uris.size(); ++i) {
            if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        }
        self->uris.push_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
};

int LogPrintf(LV2_Log_Handle, LV2_URID, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}
int LogVprintf(LV2_Log_Handle, LV2_URID, const char* format, va_list args) {
    return std::vfprintf(stderr, format, args);
}

// A state of one 32-bit integer under the seed key, for the state interface.
struct SeedState {
    // Both ids must be filled in from the same map the plug-in uses before either callback runs,
    // since the callbacks compare against them or hand them out.
    LV2_URID key = 0, type = 0;
    int32_t value = 0;
    bool stored = false;
    static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value,
                                  size_t size, uint32_t type, uint32_t) {
        auto* self = static_cast<SeedState*>(handle);
        // On a mismatch nothing is written and `stored` keeps its value, so the caller can tell
        // that no seed arrived.
        if (key != self->key || type != self->type || size != sizeof(int32_t))
            return LV2_STATE_ERR_BAD_TYPE;
        std::memcpy(&self->value, value, sizeof(int32_t));
        self->stored = true;
        return LV2_STATE_SUCCESS;
    }
    static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto* self = static_cast<SeedState*>(handle);
        // A null answer tells the plug-in that this property is absent; the out parameters stay
        // untouched.
        if (key != self->key) return nullptr;
        *size = sizeof(int32_t);
        *type = self->type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The pointer leads into the SeedState itself, which therefore has to outlive the restore
        // call.
        return &self->value;
    }
};

}  // namespace

LilvHost::LilvHost() : m_world(lilv_world_new()) {
    m_unit = lilv_new_uri(m_world, LV2_UNITS__unit);
    // Each entry is taken for a bundle, whatever it is called. The iterator throws if the
    // directory does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(VX_LV2_DIR)) {
        // The trailing slash makes the URI that of a directory; without it, relative names in the
        // manifest would resolve against the parent folder.
        LilvNode* bundle =
            lilv_new_file_uri(m_world, nullptr, (entry.path().string() + "/").c_str());
        lilv_world_load_bundle(m_world, bundle);
        lilv_node_free(bundle);
    }
}

LilvHost::~LilvHost() {
    // Nodes belong to a world, so this one goes before the world does.
    lilv_node_free(m_unit);
    lilv_world_free(m_world);
}

// Answers null for an unknown URI. The plug-in belongs to the world, so the pointer is good only
// as long as this host and is not the caller's to free.
const LilvPlugin* LilvHost::Plugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(m_world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    return plugin;
}

// The result is in port index order, so element i describes port i; Run relies on this when it
// sizes its arrays by the number of ports. An unknown URI gives an empty list.
std::vector<PortInfo> LilvHost::Ports(const std::string& uri) const {
    const LilvPlugin* plugin = Plugin(uri);
    std::vector<PortInfo> ports;
    if (plugin == nullptr) return ports;
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimum(count), maximum(count), fallback(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), fallback.data());
    auto is = [&](const LilvPort* port, const char* class_uri) {
        LilvNode* node = lilv_new_uri(m_world, class_uri);
        const bool answer = lilv_port_is_a(plugin, port, node);
        lilv_node_free(node);
        return answer;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        PortInfo info;
        info.index = i;
        // The symbol node stays the plug-in's, whereas the name below is a new node that has to be
        // freed.
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        LilvNode* name = lilv_port_get_name(plugin, port);
        info.name = name != nullptr ? lilv_node_as_string(name) : "";
        lilv_node_free(name);
        info.input = is(port, LV2_CORE__InputPort);
        info.audio = is(port, LV2_CORE__AudioPort);
        info.cv = is(port, LV2_CORE__CVPort);
        info.control = is(port, LV2_CORE__ControlPort);
        if (LilvNodes* units = lilv_port_get_value(plugin, port, m_unit)) {
            LILV_FOREACH(nodes, it, units) {
                const LilvNode* unit = lilv_nodes_get(units, it);
                // The URI test comes first because a unit described inline is a blank node, for
                // which there is no URI string to build from. Once one unit is hertz, later ones
                // cannot clear the flag.
                info.hz = info.hz || (lilv_node_is_uri(unit) &&
                                      std::string(lilv_node_as_uri(unit)) == LV2_UNITS__hz);
            }
            lilv_nodes_free(units);
        }
        info.minimum = minimum[i];
        info.maximum = maximum[i];
        info.fallback = fallback[i];
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH(scale_points, it, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, it);
                // Two points with the same label leave only the later value.
                info.scale_points[lilv_node_as_string(lilv_scale_point_get_label(point))] =
                    lilv_node_as_float(lilv_scale_point_get_value(point));
            }
            lilv_scale_points_free(points);
        }
        ports.push_back(info);
    }
    return ports;
}

std::map<std::string, std::vector<float>> LilvHost::Run(const RunSetup& setup) const {
    std::map<std::string, std::vector<float>> outputs;
    const LilvPlugin* plugin = Plugin(setup.uri);
    if (plugin == nullptr) {
        ADD_FAILURE() << setup.uri << ": not found";
        return outputs;
    }
    const std::vector<PortInfo> ports = Ports(setup.uri);

    UridMap urids;
    LV2_URID_Map map{&urids, &UridMap::Map};
    // The options carry the address of this value, not a copy, so it must stay in place as long as
    // the instance.
    const int32_t max_block = setup.max_block;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_BUF_SIZE__maxBlockLength),
         sizeof(int32_t), UridMap::Map(&urids, "http://lv2plug.in/ns/ext/atom#Int"), &max_block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Log_Log log{nullptr, &LogPrintf, &LogVprintf};
    const LV2_Feature map_feature{LV2_URID__map, &map};
    const LV2_Feature options_feature{LV2_OPTIONS__options,
                                      const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature log_feature{LV2_LOG__log, &log};
    const LV2_Feature* all[] = {&map_feature, &options_feature, &log_feature, nullptr};
    const LV2_Feature* none[] = {nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, setup.features ? all : none);
    if (instance == nullptr) {
        ADD_FAILURE() << setup.uri << ": instantiate failed";
        return outputs;
    }
    const auto call = [&](bool before) {
        if (setup.around_calls) setup.around_calls(before);
    };

    // Buffers as a host keeps them: one run's worth per port, outputs pre-filled with a NaN
    // marker so that unwritten samples show.
    std::vector<std::vector<float>> buffers(ports.size(),
                                            std::vector<float>(static_cast<size_t>(max_block)));
    std::vector<float> controls(ports.size(), 0.0f);
    for (const PortInfo& port : ports) {
        // Ports without a default report NaN, which becomes 0 here. A value given in the setup for
        // that port name takes precedence.
        controls[port.index] = std::isnan(port.fallback) ? 0.0f : port.fallback;
        if (port.control && setup.controls.count(port.name))
            controls[port.index] = setup.controls.at(port.name);
        // Control outputs get an entry too, but it stays all zeros, since the copy after each
        // block skips control ports.
        if (!port.input) outputs[port.name].assign(static_cast<size_t>(setup.frames), 0.0f);
    }
    auto connect = [&](const PortInfo& port) {
        if (port.control) {
            lilv_instance_connect_port(instance, port.index, &controls[port.index]);
        } else if (port.input && !setup.signals.count(port.name)) {
            // An audio or CV input for which the setup has no signal is seen by the plug-in as
            // unconnected, not as silent.
            lilv_instance_connect_port(instance, port.index, nullptr);
        } else {
            lilv_instance_connect_port(instance, port.index, buffers[port.index].data());
        }
    };
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    SeedState seed;
    seed.key = UridMap::Map(&urids, "urn:voxhall:lv2:seed");
    seed.type = UridMap::Map(&urids, "http://lv2plug.in/ns/ext/atom#Int");
    if (setup.restore_seed) {
        if (state == nullptr) {
            ADD_FAILURE() << setup.uri << ": no state interface";
        } else {
            seed.value = *setup.restore_seed;
            EXPECT_EQ(state->restore(lilv_instance_get_handle(instance), SeedState::Retrieve, &seed,
                                     0, nullptr),
                      LV2_STATE_SUCCESS);
        }
    }
    call(true);
    for (const PortInfo& port : ports) connect(port);
    lilv_instance_activate(instance);
    call(false);

    const std::vector<int32_t> lengths =
        setup.run_lengths.empty() ? std::vector<int32_t>{4096} : setup.run_lengths;
    size_t next_length = 0;
    for (int64_t done = 0; done < setup.frames;) {
        // With 10000 frames and both limits at 4096 the blocks are 4096, 4096 and 1808. The list
        // of lengths moves on by one for each block, even when the block is cut short below.
        int64_t n64 = std::min<int64_t>(
            {lengths[next_length++ % lengths.size()], max_block, setup.frames - done});
        for (const ControlChange& change : setup.changes) {
            // A change at 1000 cuts a block of 0 to 4096 down to 1000 frames, so the next block
            // starts exactly there. As n64 shrinks with each cut, the earliest frame wins whatever
            // the order of the list.
            if (change.frame > done && change.frame < done + n64) n64 = change.frame - done;
        }
        for (int64_t frame : setup.reactivations) {
            if (frame > done && frame < done + n64) n64 = frame - done;
            // Reactivation happens before this block's control changes are applied, so the plug-in
            // is activated with the old values still in its control ports.
            if (frame != done) continue;
            lilv_instance_deactivate(instance);
            call(true);
            lilv_instance_activate(instance);
            call(false);
        }
        const auto n = static_cast<int32_t>(n64);
        for (const ControlChange& change : setup.changes) {
            if (change.frame != done) continue;
            for (const PortInfo& port : ports) {
                // Changes for the same port and frame apply in list order, so the last one stands.
                if (port.name == change.port) controls[port.index] = change.value;
            }
        }
        for (const PortInfo& port : ports) {
            std::vector<float>& buffer = buffers[port.index];
            if (port.control) continue;
            if (port.input && setup.signals.count(port.name)) {
                const std::vector<float>& signal = setup.signals.at(port.name);
                for (int32_t i = 0; i < n; ++i) {
                    const auto at = static_cast<size_t>(done + i);
                    // A signal shorter than the run continues as silence: with 100 samples, frames
                    // 100 and up read 0.
                    buffer[static_cast<size_t>(i)] = at < signal.size() ? signal[at] : 0.0f;
                }
            } else if (!port.input) {
                std::fill(buffer.begin(), buffer.end(), std::numeric_limits<float>::quiet_NaN());
            }
        }
        call(true);
        // Hosts may connect every cycle.
        for (const PortInfo& port : ports) connect(port);
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        call(false);
        if (done == 0 && setup.latency != nullptr) {
            for (const PortInfo& port : ports) {
                // The value is taken from the control outputs; with several of them the last in
                // port order would be kept.
                if (port.control && !port.input) *setup.latency = controls[port.index];
            }
        }
        for (const PortInfo& port : ports) {
            if (port.input || port.control) continue;
            std::copy(buffers[port.index].begin(), buffers[port.index].begin() + n,
                      outputs[port.name].begin() + done);
        }
        done += n;
    }
    // The instance is still active here, so the callback sees it as the last block left it.
    if (setup.after_runs) setup.after_runs(instance);
    if (setup.saved_seed != nullptr && state != nullptr) {
        EXPECT_EQ(
            state->save(lilv_instance_get_handle(instance), SeedState::Store, &seed, 0, nullptr),
            LV2_STATE_SUCCESS);
        // A restored seed already sits in `value`, so only this flag shows that the plug-in really
        // saved one.
        EXPECT_TRUE(seed.stored);
        *setup.saved_seed = seed.value;
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return outputs;
}

}  // namespace lv2test
