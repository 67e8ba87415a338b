// A small LV2 host for the run-time checks: the features a plug-in may ask for (urid:map,
// log:log, and options announcing the nominal and maximum block lengths) and an instance with
// a buffer on every port, its inputs fed as a host would (noise into audio inputs, defaults
// into CV and control inputs).
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vxvalidate {

class HostFeatures {
public:
    HostFeatures(int32_t nominal_block, int32_t max_block);
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    const LV2_Feature* const* Get() const { return m_list.data(); }
    int32_t MaxBlock() const { return m_max_block; }
    int32_t NominalBlock() const { return m_nominal_block; }
    // What the plug-in wrote on the log since the last call.
    std::string TakeLog();

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri);
    static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int Vprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);

    int32_t m_nominal_block;
    int32_t m_max_block;
    std::vector<std::string> m_uris;  // URID n is m_uris[n - 1]
    std::string m_log;
    LV2_URID_Map m_map{};
    LV2_Log_Log m_log_feature{};
    LV2_Options_Option m_options[3]{};
    LV2_Feature m_features[3]{};
    std::vector<const LV2_Feature*> m_list;
};

struct RunPort {
    uint32_t index = 0;
    std::string symbol;
    bool input = false;
    bool audio = false;
    bool cv = false;
    bool control = false;
    float fallback = 0.0f;  // the default, or the minimum, or 0
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<float> points;  // scale point values
};

// "urn:x port 3 (cutoff)".
std::string PortLabel(const std::string& plugin_uri, const RunPort& port);

class PluginRun {
public:
    static constexpr uint32_t kLargestRun = 1 << 16;  // samples a run may ask for by default

    // Instantiates and connects every port, with buffers for runs of up to `capacity`
    // samples; throws naming the plug-in, the rate and the plug-in's log when the plug-in
    // gives no instance.
    PluginRun(const LilvPlugin* plugin, double rate, HostFeatures& features, uint64_t seed,
              uint32_t capacity = kLargestRun);
    ~PluginRun();
    PluginRun(const PluginRun&) = delete;
    PluginRun& operator=(const PluginRun&) = delete;

    const std::string& Uri() const { return m_uri; }
    const std::vector<RunPort>& Ports() const { return m_ports; }
    void Activate();
    void Deactivate();
    // Gives `other` this instance's state through the LV2 state interface (a plug-in without
    // one keeps everything in its ports): what a host does when it reloads a session.
    void CopyStateTo(PluginRun& other) const;
    // Restarts the noise fed to the audio inputs.
    void Reseed(uint64_t seed) { m_noise.seed(seed); }
    // The value a control input holds from the next run on.
    void SetControl(uint32_t index, float value) { m_buffers[index][0] = value; }

    // Fills the inputs for a run of `frames` and NaN into the outputs, then runs (RunFilled
    // alone runs, for a caller that counts what the run call does).
    void Fill(uint32_t frames);
    void RunFilled(uint32_t frames);
    void Run(uint32_t frames) {
        Fill(frames);
        RunFilled(frames);
    }

    // The first output sample of the last run that is not finite (or was not written),
    // described; empty when all are finite.
    std::string NonFiniteOutput(uint32_t frames) const;
    // The outputs of the last run, port after port.
    std::vector<float> Outputs(uint32_t frames) const;
    // The output port and sample of position `at` in Outputs(frames).
    std::string OutputAt(size_t at, uint32_t frames) const;

private:
    std::string m_uri;
    LilvInstance* m_instance = nullptr;
    std::vector<RunPort> m_ports;
    std::vector<std::vector<float>> m_buffers;  // by port index
    std::mt19937_64 m_noise;
    bool m_active = false;
};

}  // namespace vxvalidate
