#include "Bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vx/VXFinite.h"
#include "vxhost/GeneratorSeed.h"

namespace vxlv2 {

namespace {

// A bypass fades between the module's output and the dry signal over this long.
constexpr double kFadeSeconds = 0.005;

// Cells in one call of a module whose map joins cells, for a host that does not say how long
// its runs get.
constexpr uint32_t kJoinedCellsByDefault = 16;

// A value in volts in sample units (10 V is 1.0).
float VoltsToSample(double volts) { return static_cast<float>(volts / 10.0); }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The copy of every output sample, with a zero in place of NaN and infinity: eight samples at
// a time where the processor has AVX2 (a clean buffer then costs about what a memcpy does),
// four elsewhere; chosen once, when the plug-in loads.
using CopyFiniteFunction = uint32_t (*)(const float* from, float* to, int32_t count);

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t CopyFiniteAvx2(const float* from, float* to,
                                                        int32_t count) {
    return vx_finite::Scan<true, 32>(from, to, count);
}
#endif

CopyFiniteFunction ChooseCopyFinite() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return &CopyFiniteAvx2;
#endif
    return &VXCopyFinite;
}

const CopyFiniteFunction CopyFinite = ChooseCopyFinite();

}  // namespace

Bridge::Bridge(const PortMap& map, PluginForm form, const std::string& bundle, double rate,
               uint32_t seed, uint32_t max_block)
    : m_map(map),
      m_rate(rate),
      m_seed(seed),
      m_library(vxhost::ModuleLibrary::Load(bundle + map.module_file)) {
    if (map.join_cells) {
        const uint32_t cells = max_block == 0
                                   ? kJoinedCellsByDefault
                                   : max_block / kGridCell + (max_block % kGridCell != 0);
        m_call_cells = static_cast<int32_t>(
            std::clamp<uint32_t>(cells, 1, static_cast<uint32_t>(kMaxJoinedCells)));
    }
    m_runner = OpenModule();
    const auto& pins = m_runner->Pins();
    const auto check_pin = [&](const PortEntry& entry, int32_t pin) {
        if (pin < 0 || static_cast<size_t>(pin) >= pins.size()) {
            throw vxhost::Error("port " + std::to_string(entry.index) + " names pin " +
                                std::to_string(pin) + ", which the module does not have");
        }
        return &pins[static_cast<size_t>(pin)];
    };
    for (const PortEntry& entry : map.ports[static_cast<int>(form)]) {
        Port port;
        port.entry = entry;
        if (entry.kind == PortKind::kLatency) {
            port.output = true;
            m_latency_port = static_cast<int32_t>(entry.index);
        } else if (entry.kind == PortKind::kEnabled) {
            port.setting = 1.0f;
            m_enabled_port = static_cast<int32_t>(entry.index);
        } else {
            const vxhost::PinDescription& pin = *check_pin(entry, entry.pin);
            if (entry.kind == PortKind::kGated) check_pin(entry, entry.factor_pin);
            port.output = pin.IsOutput();
            if (pin.IsSample() && !pin.IsOutput()) port.default_sample = pin.DefaultSample();
            if (pin.IsList()) {
                for (const vxhost::ListItem& item : pin.items) port.items.push_back(item.value);
                std::sort(port.items.begin(), port.items.end());
                if (port.items.empty()) port.items.push_back(0);
                port.item = pin.DefaultItem();
                port.setting = static_cast<float>(port.item);
            }
            const double volts = std::strtod(pin.default_text.c_str(), nullptr);
            if (entry.kind == PortKind::kControl) port.setting = static_cast<float>(volts);
            if (entry.kind == PortKind::kHz) port.setting = static_cast<float>(VoltsToHz(volts));
            if (entry.kind == PortKind::kAudio && !port.output && m_dry_pin < 0)
                m_dry_pin = entry.pin;
            if (form == PluginForm::kGate && entry.pin == map.delay_pin)
                m_delay_port = static_cast<int32_t>(entry.index);
        }
        Port gap;
        gap.entry.index = UINT32_MAX;
        m_ports.resize(std::max<size_t>(m_ports.size(), entry.index + 1), gap);
        m_ports[entry.index] = port;
    }
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].entry.index != i)
            throw vxhost::Error("the port map leaves port " + std::to_string(i) + " out");
    }
    m_sent.assign(pins.size(), -1);
    for (size_t i = 0; i < m_ports.size(); ++i) {
        Port& port = m_ports[i];
        if (port.entry.pin < 0) continue;
        m_sent[static_cast<size_t>(port.entry.pin)] = static_cast<int32_t>(i);
        (port.output ? m_output_ports : m_input_ports).push_back(static_cast<uint32_t>(i));
        if (IsSignal(port)) port.held_sample = port.default_sample;
        if (IsSetting(port)) Hold(port, port.setting);
    }
    m_has_dry = m_enabled_port >= 0 && m_dry_pin >= 0;
    m_dry.assign(static_cast<size_t>(kGridCell * m_call_cells), 0.0f);
    m_scratch.assign(static_cast<size_t>(kGridCell * m_call_cells), 0.0f);
    m_fade_step = static_cast<float>(1.0 / std::max(1.0, std::round(rate * kFadeSeconds)));
    BindBuffers();
}

std::unique_ptr<ModuleRunner> Bridge::OpenModule() const {
    if (m_map.seed_state)
        vxhost::SeedSharedGenerator(m_library, static_cast<float>(m_rate), m_seed);
    return std::make_unique<ModuleRunner>(m_library, static_cast<float>(m_rate),
                                          kGridCell * m_call_cells);
}

void Bridge::BindBuffers() {
    for (Port& port : m_ports) {
        port.held_from = port.held_to = 0;
        if (port.entry.pin < 0) continue;
        if (!port.output) {
            port.buffer = m_runner->Buffer(port.entry.pin);
            continue;
        }
        port.source = m_runner->Buffer(port.entry.pin);
        const bool gated = port.entry.kind == PortKind::kGated;
        port.factor = gated ? m_runner->Buffer(port.entry.factor_pin) : nullptr;
        // A gated output's own source is the input delayed as it is: its dry signal.
        port.dry = gated ? port.source : m_has_dry ? m_dry.data() : nullptr;
    }
}

void Bridge::Connect(uint32_t index, void* data) {
    if (index < m_ports.size()) m_ports[index].data = data;
}

void Bridge::Activate() {
    m_cell_fill = 0;
    m_out_at = 0;
    m_started = false;
    m_wet = m_wet_target = 1.0f;
    std::fill(m_dry.begin(), m_dry.end(), 0.0f);
    m_dry_kept = true;  // silence before the first cell
    for (Port& port : m_ports) {
        port.streaming = false;
        port.held_from = port.held_to = 0;
    }
}

void Bridge::Deactivate() {
    if (!m_ran) return;
    m_runner = OpenModule();
    m_ran = false;
    BindBuffers();
}

void Bridge::SetSeed(uint32_t seed) {
    if (seed == m_seed && !m_ran) return;
    m_seed = seed;
    m_runner = OpenModule();
    m_ran = false;
    BindBuffers();
    Activate();
}

float Bridge::ReadSetting(const Port& port) const {
    if (port.data == nullptr) return port.setting;
    const float value = *static_cast<const float*>(port.data);
    if (!std::isfinite(value)) return port.setting;
    // A frequency is a positive number of Hz.
    if (port.entry.kind == PortKind::kHz && !(value > 0.0f)) return port.setting;
    return value;
}

int32_t Bridge::NearestItem(const Port& port, float value) {
    int32_t best = port.items.front();
    for (int32_t item : port.items) {
        if (std::fabs(static_cast<double>(item) - value) <
            std::fabs(static_cast<double>(best) - value))
            best = item;
    }
    return best;
}

bool Bridge::IsSignal(const Port& port) {
    return port.entry.kind == PortKind::kAudio || port.entry.kind == PortKind::kCv;
}

bool Bridge::IsSetting(const Port& port) {
    return port.entry.kind == PortKind::kControl || port.entry.kind == PortKind::kHz;
}

float Bridge::SettingSample(const Port& port) const {
    if (port.entry.kind == PortKind::kHz) return VoltsToSample(HzToVolts(port.setting));
    return VoltsToSample(port.setting);
}

// A new setting, and the sample the port's buffer holds for it from now on.
void Bridge::Hold(Port& port, float setting) const {
    port.setting = setting;
    port.held_sample = SettingSample(port);
}

// First run after activation: every input pin's value and status, in pin order, as a host
// does when it opens a module, with the settings the ports hold now.
void Bridge::DeliverInitialValues(uint32_t offset) {
    for (const vxhost::PinDescription& pin : m_runner->Pins()) {
        if (pin.IsOutput()) continue;
        const int32_t carried = m_sent[static_cast<size_t>(pin.index)];
        Port* port = carried >= 0 ? &m_ports[static_cast<size_t>(carried)] : nullptr;
        int32_t status = STATUS_STEADY;
        int32_t value = pin.IsList() ? pin.DefaultItem() : 0;
        if (port != nullptr && IsSignal(*port)) {
            port->streaming = port->data != nullptr;
            m_runner->SetConnected(pin.index, port->streaming);
            status = port->streaming ? STATUS_STREAMING : STATUS_STEADY;
        } else if (port != nullptr && IsSetting(*port)) {
            Hold(*port, ReadSetting(*port));
        } else if (port != nullptr && port->entry.kind == PortKind::kList) {
            port->setting = ReadSetting(*port);
            port->item = NearestItem(*port, port->setting);
            value = port->item;
        }
        m_runner->ChangePin(pin.index, status, value, offset);
    }
}

// Later runs: a setting that changed is a single change at the run's first sample; a signal
// port that was connected or disconnected changes its pin's status.
void Bridge::DeliverChanges(uint32_t offset) {
    for (const uint32_t index : m_input_ports) {
        Port& port = m_ports[index];
        const int32_t pin = port.entry.pin;
        if (IsSignal(port)) {
            const bool streaming = port.data != nullptr;
            if (streaming == port.streaming) continue;
            port.streaming = streaming;
            m_runner->SetConnected(pin, streaming);
            m_runner->ChangePin(pin, streaming ? STATUS_STREAMING : STATUS_STEADY, 0, offset);
            continue;
        }
        const float value = ReadSetting(port);
        if (SameBits(value, port.setting)) continue;
        if (port.entry.kind == PortKind::kList) {
            port.setting = value;
            const int32_t item = NearestItem(port, value);
            if (item == port.item) continue;
            port.item = item;
            m_runner->ChangePin(pin, STATUS_SINGLE, item, offset);
        } else {
            Hold(port, value);
            m_runner->ChangePin(pin, STATUS_SINGLE, 0, offset);
        }
    }
}

// The host's inputs for `count` samples from host sample `at` into the module's buffers from
// `from` on. A held value (a setting, an unconnected signal) is written only where the
// buffer does not hold it yet: a setting that does not change costs nothing per run.
void Bridge::FillInputs(uint32_t at, int32_t from, int32_t count) {
    const int32_t to = from + count;
    for (const uint32_t index : m_input_ports) {
        Port& port = m_ports[index];
        if (port.entry.kind == PortKind::kList) continue;
        float* buffer = port.buffer;
        if (IsSignal(port) && port.data != nullptr) {
            std::memcpy(buffer + from, static_cast<const float*>(port.data) + at,
                        sizeof(float) * static_cast<size_t>(count));
            port.held_from = port.held_to = 0;
            continue;
        }
        const float value = port.held_sample;
        const bool same = SameBits(value, port.held_value);
        if (same && port.held_from <= from && to <= port.held_to) continue;
        std::fill(buffer + from, buffer + to, value);
        if (same && from <= port.held_to && port.held_from <= to) {
            port.held_from = std::min(port.held_from, from);
            port.held_to = std::max(port.held_to, to);
        } else {
            port.held_value = value;
            port.held_from = from;
            port.held_to = to;
        }
    }
}

// The module's outputs for `count` samples from `from` in its buffers into the host's buffers
// from host sample `at`, faded towards the dry signal while bypassed, with a zero in place of
// every sample that is not finite: a NaN that reaches a DAW's mix bus silences the track, or
// the whole mix, for good.
void Bridge::CopyOutputs(uint32_t at, int32_t from, int32_t count) {
    const bool fading = m_wet != m_wet_target;
    for (const uint32_t index : m_output_ports) {
        const Port& port = m_ports[index];
        if (port.data == nullptr) continue;
        float* to = static_cast<float*>(port.data) + at;
        const float* wet = port.source + from;
        if (port.factor != nullptr) {
            for (int32_t i = 0; i < count; ++i) m_scratch[i] = wet[i] * port.factor[from + i];
            wet = m_scratch.data();
        }
        if (!fading && m_wet == 1.0f) {
            m_nonfinite_replaced += CopyFinite(wet, to, count);
            continue;
        }
        const float* dry = port.dry != nullptr ? port.dry + from : nullptr;
        float share = m_wet;
        for (int32_t i = 0; i < count; ++i) {
            if (share < m_wet_target) share = std::min(m_wet_target, share + m_fade_step);
            if (share > m_wet_target) share = std::max(m_wet_target, share - m_fade_step);
            const float dry_sample = dry != nullptr ? dry[i] : 0.0f;
            m_scratch[i] = wet[i] * share + dry_sample * (1.0f - share);
        }
        m_nonfinite_replaced += CopyFinite(m_scratch.data(), to, count);
    }
    if (fading) {
        const float moved = m_fade_step * static_cast<float>(count);
        m_wet = m_wet < m_wet_target ? std::min(m_wet_target, m_wet + moved)
                                     : std::max(m_wet_target, m_wet - moved);
    }
}

// A bypass that starts while the previous cell's dry signal was not kept: the part of that
// cell still to go out is in the module's input buffer as it processed it, since a module
// only reads its inputs.
void Bridge::KeepDry() {
    const int32_t from = m_out_at + m_cell_fill;
    std::memcpy(m_dry.data() + from, m_runner->Buffer(m_dry_pin) + from,
                sizeof(float) * static_cast<size_t>(kGridCell - m_cell_fill));
    m_dry_kept = true;
}

// The dry signal is kept only while a bypass is on or fading, and then only the last cell's:
// the cells before it go out in the same run, never bypassed (see Run).
void Bridge::ProcessCells(int32_t cells) {
    const int32_t last = (cells - 1) * kGridCell;
    m_dry_kept = m_has_dry && Bypassing();
    if (m_dry_kept) {
        std::memcpy(m_dry.data() + last, m_runner->Buffer(m_dry_pin) + last,
                    sizeof(float) * kGridCell);
    }
    m_runner->Process(cells * kGridCell);
    m_cell_fill = 0;
    m_out_at = last;
}

// Whole cells from the start of one: every input is read before any output is written (the
// host may hand the same buffer for both), the previous cell goes out before the call
// overwrites it, and the new cells but the last go out after it.
void Bridge::RunJoinedCells(uint32_t at, int32_t cells) {
    const int32_t length = cells * kGridCell;
    FillInputs(at, 0, length);
    CopyOutputs(at, m_out_at, kGridCell);
    ProcessCells(cells);
    CopyOutputs(at + kGridCell, 0, length - kGridCell);
}

int32_t Bridge::Latency() const {
    if (m_delay_port < 0) return kGridCell;
    return kGridCell + WindowDelay(m_rate, m_ports[static_cast<size_t>(m_delay_port)].setting);
}

void Bridge::Run(uint32_t frames) {
    m_ran = true;
    const bool first = !m_started;
    if (first) {
        DeliverInitialValues(static_cast<uint32_t>(m_cell_fill));
        m_started = true;
    } else {
        DeliverChanges(static_cast<uint32_t>(m_cell_fill));
    }
    if (m_enabled_port >= 0) {
        Port& enabled = m_ports[static_cast<size_t>(m_enabled_port)];
        enabled.setting = ReadSetting(enabled);
        m_wet_target = enabled.setting > 0.0f ? 1.0f : 0.0f;
        if (first) m_wet = m_wet_target;
        if (m_has_dry && !m_dry_kept && Bypassing()) KeepDry();
    }
    if (m_latency_port >= 0 && m_ports[static_cast<size_t>(m_latency_port)].data != nullptr) {
        *static_cast<float*>(m_ports[static_cast<size_t>(m_latency_port)].data) =
            static_cast<float>(Latency());
    }
    for (uint32_t done = 0; done < frames;) {
        // Joined cells go out as they are, so only while the output is the module's alone.
        const uint32_t whole = (frames - done) / kGridCell;
        if (m_call_cells > 1 && m_cell_fill == 0 && whole >= 2 && !Bypassing()) {
            const auto cells = static_cast<int32_t>(
                std::min<uint32_t>(whole, static_cast<uint32_t>(m_call_cells)));
            RunJoinedCells(done, cells);
            done += static_cast<uint32_t>(cells * kGridCell);
            continue;
        }
        const auto piece = static_cast<int32_t>(
            std::min<uint32_t>(frames - done, static_cast<uint32_t>(kGridCell - m_cell_fill)));
        FillInputs(done, m_cell_fill, piece);
        CopyOutputs(done, m_out_at + m_cell_fill, piece);
        m_cell_fill += piece;
        done += static_cast<uint32_t>(piece);
        if (m_cell_fill == kGridCell) ProcessCells(1);
    }
}

}  // namespace vxlv2
