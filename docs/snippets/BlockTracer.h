// BlockTracer: a module that reports every piece of a block its process function runs on, as
// HOST_PIN_SEND requests on its output (value: function number << 16 | count), and every pin
// change it is told of as a HOST_PIN_STATUS request. block_timeline draws what it reports.
#pragma once

#include <cstdint>

#include "vx/VXModule_base.h"

class BlockTracer : public VXModule_base {
public:
    static constexpr int32_t kPinInput = 0;
    static constexpr int32_t kPinMode = 1;
    static constexpr int32_t kPinOutput = 2;

    BlockTracer(HostCallback host, intptr_t host_data);

    bool GetModuleInfo(ModuleInfo* info) override;
    bool GetPinInfo(int32_t index, PinInfo* info) override;
    void OnPinChange(VXPin* pin) override;

    void ProcessCopy(int32_t start, int32_t count);
    void ProcessHalf(int32_t start, int32_t count);

private:
    float* m_input = nullptr;
    int16_t m_mode = 0;
    float* m_output = nullptr;
};
