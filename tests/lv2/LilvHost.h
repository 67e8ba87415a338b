// A small sample-accurate LV2 host on liblilv for the bridge tests: loads the generated
// bundles, runs a plug-in over whole signals in any pattern of run lengths, and applies
// control changes at the first sample of the run that carries them, cutting a run where a
// change falls inside it (as Ardour does with automation).
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lv2test {

struct PortInfo {
    uint32_t index = 0;
    std::string symbol;
    std::string name;
    bool input = false;
    bool audio = false;                            // lv2:AudioPort
    bool cv = false;                               // lv2:CVPort
    bool control = false;                          // lv2:ControlPort
    bool hz = false;                               // units:hz (a 1 V/octave setting in Hz)
    float minimum = 0, maximum = 0, fallback = 0;  // NaN where not given
    std::map<std::string, float> scale_points;     // label -> value
};

// A control change applied before the run that starts at `frame`.
struct ControlChange {
    int64_t frame = 0;
    std::string port;  // port name
    float value = 0;
};

struct RunSetup {
    std::string uri;
    int64_t frames = 0;
    std::map<std::string, std::vector<float>> signals;  // audio/CV input port name -> samples
    std::map<std::string, float> controls;              // control port name -> value
    std::vector<ControlChange> changes;
    std::vector<int32_t> run_lengths;  // repeated until the end; empty: 4096
    // Before these frames the host deactivates and activates the instance again.
    std::vector<int64_t> reactivations;
    // The seed restored through the plug-in's state interface before activation; and where
    // to store the one it saves after the last run (for plug-ins that keep one).
    std::optional<int32_t> restore_seed;
    int32_t* saved_seed = nullptr;
    float* latency = nullptr;  // the latency port's value after the first run
    bool features = true;      // urid:map + options (maxBlockLength) + log
    int32_t max_block = 4096;
    // Called around the host's audio-thread calls into the plug-in: connect_port, activate
    // and run (true before, false after).
    std::function<void(bool)> around_calls;
    // Called with the instance after the last run, before it is freed.
    std::function<void(LilvInstance*)> after_runs;
};

class LilvHost {
public:
    LilvHost();  // loads every bundle in VX_LV2_DIR
    ~LilvHost();
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    const LilvPlugin* Plugin(const std::string& uri) const;
    std::vector<PortInfo> Ports(const std::string& uri) const;
    // Output port name -> samples. Fails the current test (and answers empty) when the
    // plug-in cannot be instantiated.
    std::map<std::string, std::vector<float>> Run(const RunSetup& setup) const;

private:
    LilvWorld* m_world = nullptr;
    LilvNode* m_unit = nullptr;  // units:unit
};

}  // namespace lv2test
