// The validator's test rig: one module instance driven over a scripted scenario (input signals
// and time-stamped events), with every process call checked against the buffer contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace vxvalidate {

// A broken promise of the module under test; the message says what and where.
class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScheduledEvent {
    uint32_t time = 0;
    int32_t type = EVENT_PIN_CHANGE;
    int32_t pin = 0;
    int32_t status = STATUS_STEADY;
    int32_t value = 0;
};

// Everything fed to one instance: full-length input signals (so that the same scenario can be
// cut into blocks in any way), the statuses and values delivered at open, and the events.
struct Scenario {
    uint32_t length = 0;
    std::vector<std::vector<float>> inputs;  // per pin; empty for pins that are not sample inputs
    std::vector<int32_t> initial_status;
    std::vector<int32_t> initial_value;
    std::vector<ScheduledEvent> events;  // sorted by time
    bool finite_inputs = true;           // outputs must then be finite too
    bool normal_inputs = true;           // no subnormal input: outputs must then have none
};

std::string DescribeEvent(const ScheduledEvent& event);
// Orders events by time; events with equal times keep their order.
void SortEvents(std::vector<ScheduledEvent>& events);
std::string FormatRate(float rate);

// Pieces for building scenarios from a module's pin descriptions.
class ScenarioBuilder {
public:
    ScenarioBuilder(const std::vector<vxhost::PinDescription>& pins, uint32_t length,
                    uint64_t seed);
    std::mt19937_64& Random() { return m_random; }
    const std::vector<vxhost::PinDescription>& Pins() const { return m_pins; }
    bool IsSampleInput(int32_t pin) const;
    bool IsListInput(int32_t pin) const;
    // The first sample input: the signal of most modules.
    int32_t SignalPin() const;

    // Sample input pin filled with a constant, announced steady at open.
    void Constant(int32_t pin, float value);
    void Default(int32_t pin);
    // Sample input pin filled with uniform noise offset ± amplitude, announced streaming.
    void Noise(int32_t pin, float offset, float amplitude);
    // Every sample input: the signal pin noise, the others one of default, a constant in
    // -1..1 or noise, chosen at random; pins named in `steady` keep their defaults.
    void Ordinary(const std::vector<std::string>& steady);
    // Random valid items for every list input at open.
    void RandomItems();
    // `count` random list-item changes (valid items) and status changes of streaming inputs
    // (streaming, single, streaming again) at random times.
    void RandomChanges(int32_t count);
    int32_t RandomItem(int32_t pin);

    Scenario Take();

private:
    std::vector<vxhost::PinDescription> m_pins;
    Scenario m_scenario;
    std::mt19937_64 m_random;
};

// One instance with host buffers longer than the announced block: the samples after each run,
// up to the end of the buffer, are guard samples the module must not touch.
class Rig {
public:
    static constexpr int32_t kGuard = 64;

    Rig(std::shared_ptr<vxhost::ModuleLibrary> library, float rate, int32_t block);
    vxhost::Instance& Host() { return *m_instance; }
    float Rate() const { return m_rate; }
    int32_t Block() const { return m_block; }

    // Delivers the scenario's statuses and values at open, then opens.
    void Open(const Scenario& scenario);
    // One process call of `frames` samples at the current clock: input slices copied in,
    // events due in the call queued, every buffer promise checked. Throws CheckFailure.
    void Call(int32_t frames);
    // Runs the whole scenario (or up to `until`), choosing each call's length with `frames_for`
    // (asked with the call index and the time of the next event, or UINT32_MAX).
    using BlockPattern = std::function<int32_t(uint64_t call, uint32_t clock, uint32_t next_event)>;
    void RunScenario(const BlockPattern& frames_for, uint32_t until = UINT32_MAX);

    const Scenario& CurrentScenario() const { return m_scenario; }
    // Switches to another scenario from the current clock on (its times are absolute).
    void Continue(const Scenario& scenario);
    uint32_t Clock() const { return m_position; }

    // Keep every output sample (per output pin, concatenated over calls).
    void Record(bool on) { m_record = on; }
    const std::vector<std::vector<float>>& Recorded() const { return m_recorded; }
    // Output samples of the last call, per output pin.
    std::vector<float> LastOutput(int32_t pin) const;
    std::vector<int32_t> SampleOutputs() const;

    // Where the rig stands, for reproducers: rate, block, call, and the last events delivered.
    std::string Where() const;
    void SetLabel(std::string label) { m_label = std::move(label); }
    void SetSeed(uint64_t seed) { m_seed = seed; }
    // Finite output is demanded for finite input unless switched off (a recovery stretch).
    void CheckFinite(bool on) { m_check_finite = on; }
    // Inputs repeat the scenario's signals endlessly (timing runs of any length).
    void LoopInputs(bool on) { m_loop_inputs = on; }
    // Timing runs: inputs copied in, but no markers, guards or checks around the call.
    void SkipChecks(bool on) { m_skip_checks = on; }
    // Counts what a module must not do on the audio thread (heap, locks, sleeps, blocking
    // calls) in every process call, with the pin changes, resumes and posted calls delivered in
    // it; a call that does any of it fails, naming the call and what it delivered.
    void CountAudioThread(bool on);
    // Processor seconds spent in process calls since the last reset.
    double ProcessSeconds() const { return m_process_seconds; }
    void ResetProcessSeconds() { m_process_seconds = 0.0; }
    // Before every call, tell the parent process where the rig stands (a crash is then
    // reported with the call that caused it).
    void ReportEachCall(bool on) { m_report_each_call = on; }
    [[noreturn]] void Fail(const std::string& what) const;

private:
    // "in process call 3, which delivered: 'Gain' @512 pin 2 status 1 value 0".
    std::string CallText() const;

    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    std::unique_ptr<vxhost::Instance> m_instance;
    float m_rate;
    int32_t m_block;
    Scenario m_scenario;
    size_t m_next_event = 0;
    uint32_t m_position = 0;  // samples processed
    uint64_t m_calls = 0;
    int32_t m_last_frames = 0;
    std::vector<ScheduledEvent> m_delivered;
    uint64_t m_delivered_count = 0;
    bool m_record = false;
    std::vector<std::vector<float>> m_recorded;
    std::vector<std::vector<float>> m_input_copy;
    std::string m_label;
    uint64_t m_seed = 0;
    bool m_check_finite = true;
    bool m_loop_inputs = false;
    bool m_skip_checks = false;
    bool m_count_audio_thread = false;
    std::vector<ScheduledEvent> m_call_events;  // delivered in the current call
    bool m_report_each_call = false;
    double m_process_seconds = 0.0;
    std::vector<int32_t> m_outputs;
};

}  // namespace vxvalidate
