// The LV2 side of the bridge: one binary that serves the two plug-ins of its bundle (the DAW
// form and the modular form) by loading the module library that the bundle carries beside it.
//
// Everything that may allocate, read files or print happens in lv2_descriptor and
// instantiate. connect_port, activate, run and deactivate only copy samples and queue pin
// changes into a ModuleRunner, whose buffers were sized at instantiate for the block size the
// module was opened with; run(n) feeds it pieces no longer than that.
#include <dlfcn.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleRunner.h"
#include "NonFiniteCount.h"
#include "PortMap.h"
#include "vx/VXFinite.h"

namespace vxlv2 {
namespace {

// The block size a module is opened with when the host does not say how long its runs get.
constexpr int32_t kDefaultBlockSize = 4096;
constexpr int32_t kMaxBlockSize = 1 << 16;

// Converts a control port value in volts to sample units (10 V is 1.0).
float VoltsToSample(float volts) { return static_cast<float>(static_cast<double>(volts) / 10.0); }

struct Port {
    PortEntry entry;
    bool output = false;
    void* data = nullptr;         // the host's buffer, or null while unconnected
    float setting = 0.0f;         // control and list ports: the last good value delivered
    int32_t item = 0;             // list ports: the item value delivered
    bool streaming = false;       // audio and CV inputs: connected at the last run
    float default_sample = 0.0f;  // sample inputs: the pin's default, for unconnected ports
    // Control ports and unconnected signal ports: how many samples of the pin's buffer hold
    // the current value (from element 0); a change of value starts them again.
    int32_t filled = 0;
    float filled_value = 0.0f;
    std::vector<int32_t> items;  // list ports: valid item values, ascending
};

class Bridge {
public:
    Bridge(const PortMap& map, PluginForm form, const std::string& bundle, double rate,
           int32_t block_size)
        : m_runner(vxhost::ModuleLibrary::Load(bundle + map.module_file), static_cast<float>(rate),
                   block_size) {
        const auto& pins = m_runner.Pins();
        for (const PortEntry& entry : map.ports[static_cast<int>(form)]) {
            if (entry.pin < 0 || static_cast<size_t>(entry.pin) >= pins.size()) {
                throw vxhost::Error("port " + std::to_string(entry.index) + " names pin " +
                                    std::to_string(entry.pin) + ", which the module does not have");
            }
            const vxhost::PinDescription& pin = pins[static_cast<size_t>(entry.pin)];
            Port port;
            port.entry = entry;
            port.output = pin.IsOutput();
            if (pin.IsSample() && !pin.IsOutput()) port.default_sample = pin.DefaultSample();
            if (pin.IsList()) {
                for (const vxhost::ListItem& item : pin.items) port.items.push_back(item.value);
                std::sort(port.items.begin(), port.items.end());
                if (port.items.empty()) port.items.push_back(0);
                port.item = pin.DefaultItem();
                port.setting = static_cast<float>(port.item);
            }
            if (entry.kind == PortKind::kControl)
                port.setting = std::strtof(pin.default_text.c_str(), nullptr);
            m_ports.resize(std::max<size_t>(m_ports.size(), entry.index + 1));
            m_ports[entry.index] = port;
        }
        m_ported.assign(pins.size(), nullptr);
        for (Port& port : m_ports) m_ported[static_cast<size_t>(port.entry.pin)] = &port;
    }

    void Connect(uint32_t index, void* data) {
        if (index < m_ports.size()) m_ports[index].data = data;
    }

    void Run(uint32_t frames) {
        if (!m_started) {
            DeliverInitialValues();
            m_started = true;
        } else {
            DeliverChanges();
        }
        const int32_t block = m_runner.BlockSize();
        for (uint32_t done = 0; done < frames;) {
            const auto piece = static_cast<int32_t>(
                std::min<uint32_t>(frames - done, static_cast<uint32_t>(block)));
            FillInputs(done, piece);
            m_runner.Process(piece);
            CopyOutputs(done, piece);
            done += static_cast<uint32_t>(piece);
        }
    }

    // Output samples handed to the host as zeros in place of NaN or infinity.
    uint64_t NonFiniteReplaced() const { return m_nonfinite_replaced; }

private:
    // The value a control port holds now, or the last good one for NaN/inf or no buffer.
    float ReadSetting(const Port& port) const {
        if (port.data == nullptr) return port.setting;
        const float value = *static_cast<const float*>(port.data);
        return std::isfinite(value) ? value : port.setting;
    }

    // The valid item nearest to a list port's value.
    static int32_t NearestItem(const Port& port, float value) {
        int32_t best = port.items.front();
        for (int32_t item : port.items) {
            if (std::fabs(static_cast<double>(item) - value) <
                std::fabs(static_cast<double>(best) - value))
                best = item;
        }
        return best;
    }

    bool IsSignal(const Port& port) const {
        return port.entry.kind == PortKind::kAudio || port.entry.kind == PortKind::kCv;
    }

    // First run: every input pin's value and status, in pin order, as a host does when it
    // opens a module, with the settings the ports hold now.
    void DeliverInitialValues() {
        const auto& pins = m_runner.Pins();
        for (const vxhost::PinDescription& pin : pins) {
            if (pin.IsOutput()) continue;
            Port* port = m_ported[static_cast<size_t>(pin.index)];
            int32_t status = STATUS_STEADY;
            int32_t value = pin.IsList() ? pin.DefaultItem() : 0;
            if (port != nullptr && IsSignal(*port)) {
                port->streaming = port->data != nullptr;
                m_runner.SetConnected(pin.index, port->streaming);
                status = port->streaming ? STATUS_STREAMING : STATUS_STEADY;
            } else if (port != nullptr && port->entry.kind == PortKind::kControl) {
                port->setting = ReadSetting(*port);
            } else if (port != nullptr && port->entry.kind == PortKind::kList) {
                port->setting = ReadSetting(*port);
                port->item = NearestItem(*port, port->setting);
                value = port->item;
            }
            m_runner.ChangePin(pin.index, status, value, 0);
        }
    }

    // Later runs: a setting that changed is a single change at the run's first sample; a
    // signal port that was connected or disconnected changes its pin's status.
    void DeliverChanges() {
        for (Port& port : m_ports) {
            if (port.output) continue;
            const int32_t pin = port.entry.pin;
            if (IsSignal(port)) {
                const bool streaming = port.data != nullptr;
                if (streaming == port.streaming) continue;
                port.streaming = streaming;
                m_runner.SetConnected(pin, streaming);
                m_runner.ChangePin(pin, streaming ? STATUS_STREAMING : STATUS_STEADY, 0, 0);
                continue;
            }
            const float value = ReadSetting(port);
            if (value == port.setting) continue;
            port.setting = value;
            if (port.entry.kind == PortKind::kList) {
                const int32_t item = NearestItem(port, value);
                if (item == port.item) continue;
                port.item = item;
                m_runner.ChangePin(pin, STATUS_SINGLE, item, 0);
            } else {
                m_runner.ChangePin(pin, STATUS_SINGLE, 0, 0);
            }
        }
    }

    // A setting's buffer is written only where it does not hold the value yet: a setting
    // that did not change costs nothing per run. (Modules leave their inputs alone: the
    // validator's buffers check holds every module to that.)
    void FillInputs(uint32_t offset, int32_t count) {
        for (Port& port : m_ports) {
            if (port.output || port.entry.kind == PortKind::kList) continue;
            float* buffer = m_runner.Buffer(port.entry.pin);
            if (port.entry.kind != PortKind::kControl && port.data != nullptr) {
                std::memcpy(buffer, static_cast<const float*>(port.data) + offset,
                            sizeof(float) * static_cast<size_t>(count));
                port.filled = 0;  // the buffer holds the signal now
                continue;
            }
            const float value = port.entry.kind == PortKind::kControl ? VoltsToSample(port.setting)
                                                                      : port.default_sample;
            if (std::memcmp(&value, &port.filled_value, sizeof value) != 0) {
                port.filled = 0;
                port.filled_value = value;
            }
            if (port.filled < count) {
                std::fill(buffer + port.filled, buffer + count, value);
                port.filled = count;
            }
        }
    }

    // Copies the module's outputs into the host's buffers, with a zero in place of every
    // sample that is not finite: a NaN that reaches a DAW's mix bus silences the track, or the
    // whole mix, for good.
    void CopyOutputs(uint32_t offset, int32_t count) {
        for (const Port& port : m_ports) {
            if (!port.output || port.data == nullptr) continue;
            m_nonfinite_replaced += VXCopyFinite(m_runner.Buffer(port.entry.pin),
                                                 static_cast<float*>(port.data) + offset, count);
        }
    }

    ModuleRunner m_runner;
    std::vector<Port> m_ports;    // by LV2 port index
    std::vector<Port*> m_ported;  // by pin: its port, or null
    bool m_started = false;
    uint64_t m_nonfinite_replaced = 0;  // output samples handed to the host as zeros
};

// ---------------------------------------------------------------------------------------------
// Descriptors: read from the bundle the binary was loaded from.

struct Library {
    std::string bundle;  // with a trailing slash
    PortMap map;
    std::string error;
    std::string uris[2];
    LV2_Descriptor descriptors[2]{};
};

Library g_library;
std::once_flag g_library_once;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One line on the host's log when it passes one, else on standard error.
void LogError(const LV2_Feature* const* features, const std::string& text) {
    const LV2_Log_Log* log = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0)
            log = static_cast<const LV2_Log_Log*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    }
    if (log != nullptr && map != nullptr) {
        log->printf(log->handle, map->map(map->handle, LV2_LOG__Error), "vxlv2: %s\n",
                    text.c_str());
    } else {
        std::fprintf(stderr, "vxlv2: %s\n", text.c_str());
    }
}

// The block size to open the module with: the host's maximum run length when it says.
int32_t BlockSizeFrom(const LV2_Feature* const* features) {
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    }
    if (options == nullptr || map == nullptr) return kDefaultBlockSize;
    const LV2_URID max_length = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal_length = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID int_type = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    int32_t nominal = 0;
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->type != int_type || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (o->key == max_length && value > 0) return std::min(value, kMaxBlockSize);
        if (o->key == nominal_length && value > 0) nominal = value;
    }
    return nominal > 0 ? std::min(nominal, kMaxBlockSize) : kDefaultBlockSize;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    const PluginForm form =
        descriptor == &g_library.descriptors[0] ? PluginForm::kDaw : PluginForm::kModular;
    std::string bundle = bundle_path != nullptr ? bundle_path : g_library.bundle;
    if (!bundle.empty() && bundle.back() != '/') bundle += '/';
    try {
        return new Bridge(g_library.map, form, bundle, rate, BlockSizeFrom(features));
    } catch (const std::exception& error) {
        LogError(features, std::string(descriptor->URI) + ": " + error.what());
        return nullptr;
    }
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    static_cast<Bridge*>(instance)->Connect(port, data);
}

// Nothing to do on (re)activation: the module was opened at instantiate, and ports may not
// be connected yet. A plug-in activated again after deactivate continues where it stopped.
void Activate(LV2_Handle) {}
void Deactivate(LV2_Handle) {}

void Run(LV2_Handle instance, uint32_t frames) { static_cast<Bridge*>(instance)->Run(frames); }

void Cleanup(LV2_Handle instance) { delete static_cast<Bridge*>(instance); }

uint64_t NonFiniteReplaced(LV2_Handle instance) {
    return static_cast<const Bridge*>(instance)->NonFiniteReplaced();
}

const void* ExtensionData(const char* uri) {
    static const VxLv2NonFinite nonfinite{NonFiniteReplaced};
    if (uri != nullptr && std::strcmp(uri, VXLV2_NONFINITE_URI) == 0) return &nonfinite;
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
    g_library.uris[0] = g_library.map.uri;
    g_library.uris[1] = g_library.map.uri + kModularSuffix;
    for (int i = 0; i < 2; ++i) {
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
    return index < 2 ? &vxlv2::g_library.descriptors[index] : nullptr;
}
