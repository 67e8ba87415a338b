// A gain module with one deliberate fault, chosen at build time (BROKEN_FAULT), to prove that
// `vxhost validate` catches each fault with the check meant for it. BROKEN_FAULT 0 builds the
// module without a fault: it must pass every check.
#include <cmath>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "vx/VXDenormalGuard.h"
#include "vx/VXModule_base.h"
#include "vx/VXPinDescription.h"

#define BROKEN_NONE 0
#define BROKEN_UNWRITTEN 1          // the last sample of every run is left unwritten
#define BROKEN_ALLOCATES 2          // allocates a scratch buffer in every process call
#define BROKEN_NAN 3                // writes NaN for inputs near full scale
#define BROKEN_CRASH_ON_ONE 4       // dereferences null on a run of one sample
#define BROKEN_BLOCK_DEPENDENT 5    // its gain steps at every process call
#define BROKEN_SUBNORMAL 6          // computes on subnormal input without flushing it to zero
#define BROKEN_LAZY_RESIZE 7        // sizes a scratch vector in its first process call
#define BROKEN_REBUILD_ON_CHANGE 8  // rebuilds a table whenever the Gain list changes
#define BROKEN_IGNORED_LIST 9       // never reads its Gain list
#define BROKEN_BLOCK_SMOOTHING 10   // smooths its Level input once per call, not per sample
#define BROKEN_LEAKS 11             // allocates at every open and never frees it
#define BROKEN_DECAY_SUBNORMAL 12   // a decaying state without a flush guard
#define BROKEN_LOCKS 13             // takes a mutex in every process call

#ifndef BROKEN_FAULT
#error "BROKEN_FAULT must be defined"
#endif

class BrokenModule : public VXModule_base {
public:
    BrokenModule(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
        SetProcessFunction(ProcessFunctionOf<&BrokenModule::Process>());
    }

    bool GetModuleInfo(ModuleInfo* info) override {
        VXDescribeModule(info);
        return true;
    }

    bool GetPinInfo(int32_t index, PinInfo* info) override {
        const VXPinDescription pins[] = {
            {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr},
            {&m_out, DIR_OUTPUT, DT_FSAMPLE, "Out", nullptr, nullptr},
            {&m_gain_item, DIR_INPUT, DT_LIST, "Gain", "1", "half=0, unity=1"},
            {&m_level, DIR_INPUT, DT_FSAMPLE, "Level", "10", nullptr},
        };
        return VXDescribePin(std::span(pins), index, info);
    }

    void Open() override {
        VXModule_base::Open();
        SetProcessFunction(ProcessFunctionOf<&BrokenModule::Process>());
        m_calls = 0;
        m_smoothed = 1.0f;
        m_state = 0.0f;
#if BROKEN_FAULT == BROKEN_LEAKS
        m_lost = new (std::nothrow) float[256];
        asm volatile("" : : "r"(m_lost) : "memory");
#endif
        if (PinCount() > 1) GetPin(1)->SendStatus(SampleClock(), STATUS_STREAMING);
    }

    void OnPinChange(VXPin* pin) override {
#if BROKEN_FAULT == BROKEN_REBUILD_ON_CHANGE
        if (pin == GetPin(2)) m_table = std::vector<float>(64, m_gain_item == 0 ? 0.5f : 1.0f);
#else
        (void)pin;
#endif
    }

    void Process(int32_t start, int32_t count) {
#if BROKEN_FAULT != BROKEN_SUBNORMAL && BROKEN_FAULT != BROKEN_DECAY_SUBNORMAL
        VXDenormalGuard flush_subnormals;
#endif
#if BROKEN_FAULT == BROKEN_IGNORED_LIST
        float gain = 1.0f;
#else
        float gain = m_gain_item == 0 ? 0.5f : 1.0f;
#endif
        int32_t written = count;
#if BROKEN_FAULT == BROKEN_UNWRITTEN
        written = count - 1;
#elif BROKEN_FAULT == BROKEN_ALLOCATES
        float* scratch = new float[static_cast<size_t>(count)];
        asm volatile("" : : "r"(scratch) : "memory");  // keeps the allocation
        delete[] scratch;
#elif BROKEN_FAULT == BROKEN_CRASH_ON_ONE
        if (count == 1) {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
#elif BROKEN_FAULT == BROKEN_BLOCK_DEPENDENT
        gain *= 1.0f + 0.01f * static_cast<float>(m_calls % 7);
#elif BROKEN_FAULT == BROKEN_LAZY_RESIZE
        if (m_scratch.empty()) m_scratch.resize(4096);
#elif BROKEN_FAULT == BROKEN_LOCKS
        std::lock_guard<std::mutex> lock(m_mutex);
#endif
        ++m_calls;
        for (int32_t i = 0; i < written; ++i) {
#if BROKEN_FAULT == BROKEN_BLOCK_SMOOTHING
            if (i == 0) {
                m_smoothed += 0.5f * (m_level[start] - m_smoothed);
                if (!std::isfinite(m_smoothed)) m_smoothed = 1.0f;  // recovers from bad input
            }
            const float level = m_smoothed;
#else
            const float level = m_level[start + i];
#endif
            float value = gain * level * m_in[start + i];
#if BROKEN_FAULT == BROKEN_DECAY_SUBNORMAL
            m_state = 0.999f * m_state + 0.001f * value;
            if (!std::isfinite(m_state)) m_state = 0.0f;  // recovers from bad input
            value = m_state;
#endif
#if BROKEN_FAULT == BROKEN_NAN
            if (std::fabs(m_in[start + i]) > 0.45f) value = std::nanf("");
#endif
            m_out[start + i] = value;
        }
    }

private:
    float* m_in = nullptr;
    float* m_out = nullptr;
    float* m_level = nullptr;
    int16_t m_gain_item = 1;
    uint32_t m_calls = 0;
    float m_smoothed = 1.0f;
    float m_state = 0.0f;
    float* m_lost = nullptr;
    std::vector<float> m_scratch;
    std::vector<float> m_table;
    std::mutex m_mutex;
};

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) BrokenModule(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "Broken";
    info->identifier = "VX Broken Module";
    info->about = "A module with a deliberate fault, for the validator's own tests.\n";
}
