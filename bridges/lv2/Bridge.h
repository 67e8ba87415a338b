// One plug-in instance of the bridge: a module driven from the LV2 ports of one form.
//
// The module runs on a fixed grid of kGridCell samples counted from activation, whole cells
// only, one cell behind the host. Each host run fills the current cell's input buffers and
// hands out the previous cell's outputs; when the cell is full the module processes it. So the
// module sees the same runs, and the host the same output, whatever the host's buffer size, at
// a latency of one cell (reported on the latency port). A setting that changes lands at the
// first sample of the host run that brought it, as a pin change inside the cell.
//
// A module whose map joins cells (its output does not depend on how runs are cut) gets the
// whole cells a host run brings in one call instead, while the plug-in is not bypassed: the
// previous cell goes out first, then the call, then all but its last cell, which waits in
// the module's buffers for the next run as a single cell does.
//
// Everything that may allocate happens in the constructor, in Deactivate (which opens the
// fresh module the next activation starts from) and in SetSeed. Connect, Activate and Run
// never allocate, lock or print.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ModuleRunner.h"
#include "PortMap.h"

namespace vxlv2 {

class Bridge {
public:
    // Loads the module of `bundle` (with a trailing slash) and opens it at `rate`. `seed` is
    // the seed of the module's generator when the map keeps one in state; `max_block` the
    // host's longest run (0: unknown), which sizes the calls of a module whose map joins cells.
    // Throws on failure.
    Bridge(const PortMap& map, PluginForm form, const std::string& bundle, double rate,
           uint32_t seed, uint32_t max_block = 0);

    void Connect(uint32_t index, void* data);
    // Starts over as a fresh instance: clock, grid, ports, bypass. Allocates nothing.
    void Activate();
    // Opens the fresh module the next Activate starts from, if this one has run. Throws when
    // it cannot (the running module then stays).
    void Deactivate();
    void Run(uint32_t frames);

    uint32_t Seed() const { return m_seed; }
    // A new seed, from a restored state: the module is opened again from it, so the instance
    // plays from activation as it did when the state was saved. Throws when it cannot.
    void SetSeed(uint32_t seed);

    // Output samples handed to the host as zeros in place of NaN or infinity.
    uint64_t NonFiniteReplaced() const { return m_nonfinite_replaced; }

private:
    struct Port {
        PortEntry entry;
        bool output = false;
        void* data = nullptr;         // the host's buffer, or null while unconnected
        float setting = 0.0f;         // control, hz, list and enabled ports: the last good value
        int32_t item = 0;             // list ports: the item value delivered
        bool streaming = false;       // audio and CV inputs: connected at the last run
        float default_sample = 0.0f;  // sample inputs: the pin's default, for unconnected ports
        // Inputs: the module's buffer, and the value it holds while the port holds one (the
        // setting in sample units, worked out when the setting changes, or the pin's default).
        float* buffer = nullptr;
        float held_sample = 0.0f;
        // Inputs held at one value: the part of the buffer known to hold it.
        float held_value = 0.0f;
        int32_t held_from = 0, held_to = 0;
        std::vector<int32_t> items;  // list ports: valid item values, ascending
        // Outputs: the module buffers they come from (a gated port multiplies two), and the
        // dry signal a bypass fades to (null: silence).
        const float* source = nullptr;
        const float* factor = nullptr;
        const float* dry = nullptr;
    };

    std::unique_ptr<ModuleRunner> OpenModule() const;
    void BindBuffers();
    float ReadSetting(const Port& port) const;
    static int32_t NearestItem(const Port& port, float value);
    static bool IsSignal(const Port& port);
    static bool IsSetting(const Port& port);
    float SettingSample(const Port& port) const;
    void Hold(Port& port, float setting) const;
    void DeliverInitialValues(uint32_t offset);
    void DeliverChanges(uint32_t offset);
    void FillInputs(uint32_t at, int32_t from, int32_t count);
    void CopyOutputs(uint32_t at, int32_t from, int32_t count);
    bool Bypassing() const { return m_wet != 1.0f || m_wet_target != 1.0f; }
    void KeepDry();
    void ProcessCells(int32_t cells);
    void RunJoinedCells(uint32_t at, int32_t cells);
    int32_t Latency() const;

    PortMap m_map;
    double m_rate;
    uint32_t m_seed;
    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    std::unique_ptr<ModuleRunner> m_runner;
    std::vector<Port> m_ports;  // by LV2 port index
    // The ports that carry a pin, by LV2 index: what each run walks through.
    std::vector<uint32_t> m_input_ports, m_output_ports;
    std::vector<int32_t> m_sent;  // by pin: the port that carries it, or -1
    // Whole cells the module may process in one call (1 unless its map joins cells); its
    // buffers hold that many.
    int32_t m_call_cells = 1;
    // The dry signal of a bypass: the first audio input as it was when the module processed
    // the previous cell, at that cell's place in the buffers, kept while a bypass is on or
    // fading (m_dry_kept); and room for gated or crossfaded samples.
    std::vector<float> m_dry;
    std::vector<float> m_scratch;
    bool m_has_dry = false;
    bool m_dry_kept = true;
    int32_t m_dry_pin = -1;

    int32_t m_cell_fill = 0;  // samples of the current cell the host has given
    int32_t m_out_at = 0;     // where the previous cell's outputs start in the module's buffers
    bool m_started = false;   // the initial values were delivered
    bool m_ran = false;       // the module processed a cell since it was opened
    // Bypass: the wet share of the output, moving towards the enabled port's value by
    // m_fade_step per sample.
    float m_wet = 1.0f;
    float m_wet_target = 1.0f;
    float m_fade_step = 1.0f;
    int32_t m_delay_port = -1;    // the gate form's window setting, by LV2 port index
    int32_t m_enabled_port = -1;  // the bypass switch, by LV2 port index
    int32_t m_latency_port = -1;  // where the latency is reported, by LV2 port index
    uint64_t m_nonfinite_replaced = 0;
};

}  // namespace vxlv2
