// EnvelopeFollower's description to the host, and the deliverable's creation entry.
#include <new>

#include "EnvelopeFollower.h"
#include "vx/VXPinDescription.h"

// A failed allocation gives the host a null pointer instead of an exception crossing the module
// boundary.
VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) EnvelopeFollower(host, host_data);
}

bool EnvelopeFollower::GetModuleInfo(ModuleInfo* info) {
    info->name = kName;
    info->identifier = kIdentifier;
    info->about = kAbout;
    return true;
}

bool EnvelopeFollower::GetPinInfo(int32_t index, PinInfo* info) {
    // Built on each call because the rows hold addresses of this instance's own fields. Row order
    // must match the kPin constants: index 4 has to stay Output, since Open fetches that pin by
    // kPinOutput to announce streaming.
    const VXPinDescription pins[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr},
        {&m_denoise, DIR_INPUT, DT_FSAMPLE, "Denoise", ".01", nullptr},
        {&m_width_ms, DIR_INPUT, DT_FSAMPLE, "Width ms", "1", nullptr},
        {&m_nopump_ms, DIR_INPUT, DT_FSAMPLE, "Nopump ms", "100", nullptr},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
        {&m_preroll, DIR_OUTPUT, DT_FSAMPLE, "Preroll", nullptr, nullptr},
        {&m_math, DIR_PARAMETER, DT_LIST, "Math", "0", "peak=0,avgabs=1,rms=2"},
        {&m_mode, DIR_PARAMETER, DT_LIST, "Mode", "0", "continuous=0,rectangle=1,trapezoid=2"},
    };
    return VXDescribePin(pins, index, info);
}
