// Sleeper: passes its input through; after a second of silent input it asks the host to stop
// running it (HOST_SLEEP), and a pin change wakes it. It also shows CallLater.
#include <cmath>
#include <new>

#include "vx/VXModule_base.h"
#include "vx/VXPinDescription.h"

class Sleeper : public VXModule_base {
public:
    Sleeper(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
        SetProcessFunction(ProcessFunctionOf<&Sleeper::Process>());
    }

    bool GetModuleInfo(ModuleInfo* info) override {
        info->name = "Sleeper";
        info->identifier = "VX Sleeper";
        info->about = "Sleeps on silence";
        return true;
    }

    bool GetPinInfo(int32_t index, PinInfo* info) override {
        const VXPinDescription pins[] = {
            {&m_input, DIR_INPUT, DT_FSAMPLE, "Input", "0", nullptr},
            {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
        };
        return VXDescribePin(pins, index, info);
    }

    void Open() override {
        VXModule_base::Open();
        m_silent_samples = 0;
        m_silence_limit = static_cast<int32_t>(SampleRate());  // one second
        // Runs Announce() once the clock reaches one block from now.
        CallLater(SampleClock() + static_cast<uint32_t>(BlockSize()),
                  CallFunctionOf<&Sleeper::Announce>());
    }

    // Sleep: count silent samples in the process function; once enough have passed, ask the
    // host to stop calling. Its next pin change (or DISPATCH_RESUME) wakes the module.
    void Process(int32_t start, int32_t count) {
        for (int32_t i = start; i < start + count; ++i) {
            m_output[i] = m_input[i];
            m_silent_samples = std::fabs(m_input[i]) < 1e-6f ? m_silent_samples + 1 : 0;
        }
        if (m_silent_samples >= m_silence_limit) CallHost(HOST_SLEEP);
    }

    // Resume: the single-module base re-reads the clock and moves overdue events up to it;
    // a module that keeps time of its own re-reads it here too.
    void Resume() override {
        VXModule_base::Resume();
        m_silent_samples = 0;
    }

    void Announce() { GetPin(1)->SendStatus(SampleClock(), STATUS_STREAMING); }

private:
    float* m_input = nullptr;
    float* m_output = nullptr;
    int32_t m_silent_samples = 0;
    int32_t m_silence_limit = 0;
};

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) Sleeper(host, host_data);
}
