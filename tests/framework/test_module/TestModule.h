// A module that exercises the framework's paths and reports what it sees. Built in both
// generations (and without checks) from the same source.
#pragma once

#include "TestProbe.h"
#include "vx/VXModule_base.h"

class TestModule : public VXModule_base {
public:
    TestModule(HostCallback host, intptr_t host_data);

    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;
    void OnPinChange(VXPin* pin) override;
    void OnDataEvent(uint32_t time_stamp, int32_t datum32, uint16_t datum16) override;
    bool QueryB(void* ptr) override;
    void OnHostRequest(int32_t value, int32_t index, void* ptr) override;

    // Writes the sample clock of each sample, and reports each run as HOST_PIN_SEND on the
    // output pin (value: run length, ptr: clock at the run's start).
    void ProcessClock(int32_t start, int32_t count);
    // Writes the negated clock.
    void ProcessNegated(int32_t start, int32_t count);
    // Run by CallLater: reports itself as HOST_PIN_SEND on pin 0.
    void Tick();

private:
    void RunCommand(TestCommand* command);
    // Sends HOST_SLEEP at the end of a run when kSleep asked for it.
    void SleepIfAsked();

    float* m_in = nullptr;
    float* m_out = nullptr;
    int16_t m_mode = 0;
    uint8_t m_flag = 0;
    int32_t m_count = 0;
    int32_t m_layout = kLayoutDefault;
    int32_t m_pin_changes = 0;
    int32_t m_last_changed_pin = -1;
    int32_t m_status_seen = -1;
    int32_t m_data_events = 0;
    uint32_t m_last_data_stamp = 0;
    int32_t m_last_data_a = 0;
    int32_t m_last_data_b = 0;
    int32_t m_calls_run = 0;
    float m_value_now = 0.0f;
    bool m_sleep_after_run = false;
};
