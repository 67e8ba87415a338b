// EnvelopeFollower's description to the host, and the deliverable's creation entry.
#include <new>

#include "EnvelopeFollower.h"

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
    void* const fields[kPinCount] = {&m_in,     &m_denoise, &m_width_ms, &m_nopump_ms,
                                     &m_output, &m_preroll, &m_math,     &m_mode};
    if (index < 0 || index >= kPinCount) return false;
    const PinText& pin = kPins[index];
    info->variable = fields[index];
    info->direction = pin.direction;
    info->data_type = pin.data_type;
    info->name = pin.name;
    if (pin.default_text != nullptr) info->default_text = pin.default_text;
    if (pin.list_text != nullptr) info->list_text = pin.list_text;
    return true;
}
