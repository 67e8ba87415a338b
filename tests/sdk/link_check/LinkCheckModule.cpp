// The smallest module: one output holding a constant 0.5, enough to show that a module built
// against the package loads and renders.
#include <new>

#include "vx/VXModule_base.h"
#include "vx/VXPinDescription.h"

// Writes 0.5 to every sample of its single output and has no inputs. The constructor registers
// Process as the process function, and GetPinInfo ties the output pin to m_output, the pointer
// Process writes through. The module's identity is set in VXDescribeModule alone, and
// GetModuleInfo forwards to it so both routes give the same answer.
class Constant : public VXModule_base {
public:
    Constant(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {
        SetProcessFunction(ProcessFunctionOf<&Constant::Process>());
    }
    bool GetModuleInfo(ModuleInfo* info) override {
        VXDescribeModule(info);
        return true;
    }
    bool GetPinInfo(int32_t index, PinInfo* info) override {
        const VXPinDescription pins[] = {
            {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
        };
        return VXDescribePin(pins, index, info);
    }
    void Process(int32_t start, int32_t count) {
        for (int32_t i = start; i < start + count; ++i) m_output[i] = 0.5f;
    }

private:
    float* m_output = nullptr;
};

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    // When memory runs out this returns null, so no allocation exception leaves the function.
    return new (std::nothrow) Constant(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "Constant";
    info->identifier = "Link check constant";
    info->about = "Link check: a constant output";
}
