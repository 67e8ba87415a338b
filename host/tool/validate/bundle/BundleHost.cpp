/*
 * Gives the bundle checks a small LV2 host. HostFeatures supplies the URID map, log and options
 * that a plug-in receives at instantiation, and PluginRun owns one instance with a buffer per
 * port. A check constructs a PluginRun, activates it, then alternates Fill and RunFilled and
 * inspects the buffers through NonFiniteOutput or Outputs. Frame counts must stay within the
 * capacity given at construction, because the buffers never grow.
 */
#include "BundleHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace vxvalidate {

namespace {

// Room for the longest run the checks make; every port gets a buffer this long (atom ports
// a zeroed one, which reads as an empty sequence).

}  // namespace

// The feature list, the options and the callback handles all point into this object, so a copied
// or moved one would still refer to the original. The object must also outlive the instances made
// with it, since a plug-in may keep the map and log callbacks.
HostFeatures::HostFeatures(int32_t nominal_block, int32_t max_block)
    : m_nominal_block(nominal_block), m_max_block(max_block) {
    m_map = {this, Map};
    m_log_feature = {this, Printf, Vprintf};
    const LV2_URID int_type = Map(this, LV2_ATOM__Int);
    m_options[0] = {LV2_OPTIONS_INSTANCE, 0,        Map(this, LV2_BUF_SIZE__nominalBlockLength),
                    sizeof(int32_t),      int_type, &m_nominal_block};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0,        Map(this, LV2_BUF_SIZE__maxBlockLength),
                    sizeof(int32_t),      int_type, &m_max_block};
    // The zeroed entry ends the options array, as the null pointer below ends the feature list.
    m_options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m_features[0] = {LV2_URID__map, &m_map};
    m_features[1] = {LV2_LOG__log, &m_log_feature};
    m_features[2] = {LV2_OPTIONS__options, m_options};
    m_list = {&m_features[0], &m_features[1], &m_features[2], nullptr};
}

// Returns the position of the URI in m_uris plus one, adding it when new, because LV2 reserves
// URID 0 for "no value". On a fresh table the first URI gets 1, the next 2, and asking for the
// first again gives 1. Entries must never be removed or reordered, or ids already handed out would
// change meaning.
LV2_URID HostFeatures::Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto* self = static_cast<HostFeatures*>(handle);
    for (size_t i = 0; i < self->m_uris.size(); ++i) {
        if (self->m_uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    self->m_uris.emplace_back(uri);
    return static_cast<LV2_URID>(self->m_uris.size());
}

int HostFeatures::Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = Vprintf(handle, type, format, args);
    va_end(args);
    return written;
}

int HostFeatures::Vprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    char text[1024];
    // Text past 1023 characters is cut, while the returned count is the full length that vsnprintf
    // reports.
    const int written = std::vsnprintf(text, sizeof text, format, args);
    static_cast<HostFeatures*>(handle)->m_log += text;
    return written;
}

// Swapping empties m_log, so each call returns only what was logged since the previous one.
std::string HostFeatures::TakeLog() {
    std::string text;
    text.swap(m_log);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string PortLabel(const std::string& plugin_uri, const RunPort& port) {
    return plugin_uri + " port " + std::to_string(port.index) + " (" + port.symbol + ")";
}

// Reads the port descriptions through lilv, prepares the buffers, then instantiates and connects.
// The instance starts inactive, so Activate must come before the first run. Throws when a port is
// missing or the plug-in gives no instance.
PluginRun::PluginRun(const LilvPlugin* plugin, double rate, HostFeatures& features, uint64_t seed,
                     uint32_t capacity)
    : m_uri(lilv_node_as_uri(lilv_plugin_get_uri(plugin))), m_noise(seed) {
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    m_ports.resize(count);
    m_buffers.assign(count, std::vector<float>(capacity, 0.0f));
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (port == nullptr)
            throw std::runtime_error(m_uri + ": lilv has no port " + std::to_string(i));
        RunPort& info = m_ports[i];
        info.index = i;
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        // A port carries several classes at once, such as InputPort and AudioPort, so the flags
        // are collected over all of them. An atom port sets none of audio, cv or control.
        const LilvNodes* classes = lilv_port_get_classes(plugin, port);
        LILV_FOREACH(nodes, c, classes) {
            const std::string type = lilv_node_as_uri(lilv_nodes_get(classes, c));
            info.input = info.input || type == LV2_CORE__InputPort;
            info.audio = info.audio || type == LV2_CORE__AudioPort;
            info.cv = info.cv || type == LV2_CORE__CVPort;
            info.control = info.control || type == LV2_CORE__ControlPort;
        }
        LilvNode* fallback = nullptr;
        LilvNode* low = nullptr;
        LilvNode* high = nullptr;
        lilv_port_get_range(plugin, port, &fallback, &low, &high);
        if (low != nullptr) info.minimum = lilv_node_as_float(low);
        if (high != nullptr) info.maximum = lilv_node_as_float(high);
        // The start value is the declared default, else the minimum, else 0. A port with minimum
        // 20 and no default starts at 20.
        info.fallback = fallback != nullptr ? lilv_node_as_float(fallback)
                        : low != nullptr    ? info.minimum
                                            : 0.0f;
        lilv_node_free(fallback);
        lilv_node_free(low);
        lilv_node_free(high);
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        LILV_FOREACH(scale_points, p, points) {
            info.points.push_back(
                lilv_node_as_float(lilv_scale_point_get_value(lilv_scale_points_get(points, p))));
        }
        lilv_scale_points_free(points);
        // A control port is a single float, so only element 0 counts. Fill leaves it alone, which
        // lets a value set here last until a check changes it.
        if (info.control && info.input) m_buffers[i][0] = info.fallback;
    }
    m_instance = lilv_plugin_instantiate(plugin, rate, features.Get());
    if (m_instance == nullptr) {
        // What the plug-in logged while failing often tells the reason, so it goes into the
        // message.
        const std::string log = features.TakeLog();
        throw std::runtime_error(m_uri + ": instantiate at " +
                                 std::to_string(static_cast<long>(rate)) + " Hz gave no instance" +
                                 (log.empty() ? "" : " (" + log + ")"));
    }
    // Ports are connected once, for the life of the instance. Resizing a buffer later could move
    // its storage and leave the plug-in with a dangling pointer.
    for (uint32_t i = 0; i < count; ++i)
        lilv_instance_connect_port(m_instance, i, m_buffers[i].data());
}

PluginRun::~PluginRun() {
    if (m_instance == nullptr) return;
    // LV2 requires an active instance to be deactivated before cleanup, also when an exception
    // ends a check midway.
    if (m_active) lilv_instance_deactivate(m_instance);
    lilv_instance_free(m_instance);
}

namespace {

// A saved state in memory: the values the plug-in stored, by key.
struct SavedState {
    struct Item {
        uint32_t key = 0, type = 0, flags = 0;
        std::vector<uint8_t> value;
    };
    std::vector<Item> items;

    // Copies the bytes, since the plug-in's value need only last for the duration of the call.
    static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value,
                                  size_t size, uint32_t type, uint32_t flags) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        static_cast<SavedState*>(handle)->items.push_back(
            {key, type, flags, {bytes, bytes + size}});
        return LV2_STATE_SUCCESS;
    }
    // The returned pointer leads into the stored item, so the SavedState must live until restore
    // returns. If a key was stored twice, the first entry is used; an unknown key gives null,
    // which LV2 reads as "not found".
    static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        for (const Item& item : static_cast<SavedState*>(handle)->items) {
            if (item.key != key) continue;
            *size = item.value.size();
            *type = item.type;
            *flags = item.flags;
            return item.value.data();
        }
        return nullptr;
    }
};

}  // namespace

// Saves this instance's state into memory and restores it into `other`. Port values are not part
// of it; each PluginRun keeps its own buffers.
void PluginRun::CopyStateTo(PluginRun& other) const {
    const auto* from = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(m_instance, LV2_STATE__interface));
    const auto* to = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(other.m_instance, LV2_STATE__interface));
    // The state extension is optional, so a plug-in without it is left as it is and this is no
    // error.
    if (from == nullptr || to == nullptr) return;
    SavedState state;
    if (from->save(lilv_instance_get_handle(m_instance), SavedState::Store, &state, 0, nullptr) !=
        LV2_STATE_SUCCESS)
        throw std::runtime_error(m_uri + ": the state interface failed to save");
    if (to->restore(lilv_instance_get_handle(other.m_instance), SavedState::Retrieve, &state, 0,
                    nullptr) != LV2_STATE_SUCCESS)
        throw std::runtime_error(m_uri + ": the state interface failed to restore a saved state");
}

void PluginRun::Activate() {
    lilv_instance_activate(m_instance);
    m_active = true;
}

void PluginRun::Deactivate() {
    lilv_instance_deactivate(m_instance);
    m_active = false;
}

// Prepares the buffers for one run: noise on audio inputs, the start value on CV inputs, NaN on
// outputs. The noise generator carries on from call to call, so two PluginRuns of the same plug-in
// get equal input only with the same seed and the same sequence of frame counts.
void PluginRun::Fill(uint32_t frames) {
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (const RunPort& port : m_ports) {
        std::vector<float>& buffer = m_buffers[port.index];
        // The NaN marks an output the plug-in has not written; NonFiniteOutput finds it if run()
        // leaves it there.
        if (port.control && !port.input) buffer[0] = std::nanf("");
        if (!(port.audio || port.cv)) continue;  // control inputs keep their value
        for (uint32_t i = 0; i < frames; ++i) {
            buffer[i] = !port.input ? std::nanf("") : port.audio ? noise(m_noise) : port.fallback;
        }
    }
}

void PluginRun::RunFilled(uint32_t frames) { lilv_instance_run(m_instance, frames); }

// Call it after RunFilled with the same frame count. It describes the first sample that is NaN or
// infinite, or returns an empty string when there is none.
std::string PluginRun::NonFiniteOutput(uint32_t frames) const {
    for (const RunPort& port : m_ports) {
        if (port.input || !(port.audio || port.cv || port.control)) continue;
        // A control output has one value per run, whatever the number of frames.
        const uint32_t length = port.control ? 1 : frames;
        const std::vector<float>& buffer = m_buffers[port.index];
        for (uint32_t i = 0; i < length; ++i) {
            if (!std::isfinite(buffer[i])) {
                return PortLabel(m_uri, port) + ": sample " + std::to_string(i) + " of run(" +
                       std::to_string(frames) + ") is " + std::to_string(buffer[i]) +
                       (std::isnan(buffer[i]) ? " (not written, or NaN)" : "");
            }
        }
    }
    return "";
}

// Joins the audio and CV outputs port after port, not interleaved, so two runs can be compared as
// one vector. Control outputs are left out.
std::vector<float> PluginRun::Outputs(uint32_t frames) const {
    std::vector<float> samples;
    for (const RunPort& port : m_ports) {
        if (port.input || !(port.audio || port.cv)) continue;
        const std::vector<float>& buffer = m_buffers[port.index];
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + frames);
    }
    return samples;
}

// Turns an index into the Outputs vector back into a port and sample, so it must skip the same
// ports and get the same frame count. With 64 frames, index 70 is past the first output and names
// sample 6 of the second.
std::string PluginRun::OutputAt(size_t at, uint32_t frames) const {
    for (const RunPort& port : m_ports) {
        if (port.input || !(port.audio || port.cv)) continue;
        if (at < frames) return PortLabel(m_uri, port) + " sample " + std::to_string(at);
        at -= frames;
    }
    // Reached when the index lies beyond the last output.
    return "?";
}

}  // namespace vxvalidate
