/*
 * Copies or halves the input and sends a tagged value on the output pin for each piece processed.
 * The constructor installs the copying function, and OnPinChange swaps it when the mode changes,
 * so neither loop tests the mode. The pin table ties the member fields to the pins.
 */
#include "BlockTracer.h"

#include <algorithm>
#include <new>

#include "vx/VXPinDescription.h"

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) BlockTracer(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "Block Tracer";
    info->identifier = "VX Block Tracer";
    info->about = "Reports the pieces of each block its process function runs on";
}

BlockTracer::BlockTracer(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
    SetProcessFunction(ProcessFunctionOf<&BlockTracer::ProcessCopy>());
}

bool BlockTracer::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool BlockTracer::GetPinInfo(int32_t index, PinInfo* info) {
    // Keep this order in step with the kPin constants, which the other methods use to look pins
    // up.
    const VXPinDescription pins[] = {
        {&m_input, DIR_INPUT, DT_FSAMPLE, "Input", "0", nullptr},
        {&m_mode, DIR_INPUT, DT_LIST, "Mode", "0", "Copy=0,Half=1"},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
    };
    return VXDescribePin(pins, index, info);
}

// Switching the process function when a setting changes:
void BlockTracer::OnPinChange(VXPin* pin) {
    if (pin->Index() == kPinMode) {
        SetProcessFunction(m_mode == 1 ? ProcessFunctionOf<&BlockTracer::ProcessHalf>()
                                       : ProcessFunctionOf<&BlockTracer::ProcessCopy>());
    }
    // Runs for a change on any pin, so a mode change also resends the input's status.
    GetPin(kPinOutput)->SendStatus(SampleClock(), GetPin(kPinInput)->Status());
}

void BlockTracer::ProcessCopy(int32_t start, int32_t count) {
    std::copy(m_input + start, m_input + start + count, m_output + start);
    // The count has the low 16 bits: 64 copied samples send 65536 + 64 = 65600.
    GetPin(kPinOutput)->SendData(SampleClock(), (1 << 16) | count);
}

void BlockTracer::ProcessHalf(int32_t start, int32_t count) {
    for (int32_t i = start; i < start + count; ++i) m_output[i] = 0.5f * m_input[i];
    GetPin(kPinOutput)->SendData(SampleClock(), (2 << 16) | count);
}
