/*
 * Carries values between the host and one pin of a module. Init ties the pin to its module and
 * field; after that, changes come in through ApplyChange, which ends in the module's OnPinChange,
 * and output goes to the host through the module's CallHost. A pin that is not live ignores
 * changes and sends, and reads as unconnected and 0.
 */
#include "vx/VXPin.h"

#include "vx/VXModule_base.h"
#include "vx/VXPlatform.h"

void VXPin::Init(VXModule_base* module, int32_t index, int32_t datatype, void* variable) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_status = STATUS_STEADY;
    m_variable = variable;
    m_storage = 0;
}

void VXPin::ApplyChange(int32_t status, int32_t value) {
    if (!Live()) return;
    // Status and value are stored before OnPinChange, so the handler already sees the new state.
    m_status = status;
    if constexpr (vx::kSingleModule) {
        switch (m_datatype) {
            case DT_LIST:
                if (m_variable) *static_cast<uint16_t*>(m_variable) = static_cast<uint16_t>(value);
                break;
            case DT_HOSTVALUE:
                m_module->CallHost(HOST_PIN_FORWARD, m_index, value);
                break;
            case DT_BOOL:
                // Tested against zero because a plain narrowing would turn 256 into 0.
                if (m_variable) *static_cast<uint8_t*>(m_variable) = value != 0 ? 1 : 0;
                break;
            case DT_INT:
                if (m_variable) *static_cast<int32_t*>(m_variable) = value;
                break;
            default:
                break;
        }
    } else {
        (void)value;
    }
    m_module->OnPinChange(this);
    // A single change is visible only during OnPinChange, then the pin counts as steady again.
    if (status == STATUS_SINGLE) m_status = STATUS_STEADY;
}

void VXPin::SendStatus(uint32_t sample_clock, int32_t status) {
    if (!Live()) return;
    // The clock travels in the pointer argument as a number; it is not an address.
    m_module->CallHost(HOST_PIN_STATUS, m_index, status,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sample_clock)));
}

void VXPin::SendData(uint32_t sample_clock, int32_t datum) {
    if (!Live()) return;
    const uint32_t now = m_module->SampleClock();
    if (sample_clock < now) {
        if constexpr (vx::kSettings.checks) {
            vx::ReportAssertion("VXPin", "sampleclock >= m_module->SampleClock()");
        }
        sample_clock = now;  // never hand the host a time in its past
    }
    m_module->CallHost(HOST_PIN_SEND, m_index, datum,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sample_clock)));
}

bool VXPin::IsConnected() {
    if (!Live()) return false;
    return m_module->CallHost(HOST_PIN_CONNECTED, m_index) != 0;
}

float VXPin::ValueNow() {
    if (!Live()) return 0.0f;
    if (m_datatype != DT_FSAMPLE) {
        if constexpr (vx::kSettings.checks) {
            vx::ReportAssertion("VXPin", "m_datatype == DT_FSAMPLE");
        }
        return 0.0f;
    }
    // m_variable is the address of the module's buffer pointer, hence the double indirection.
    const float* buffer = m_variable ? *static_cast<float* const*>(m_variable) : nullptr;
    if (buffer == nullptr) return 0.0f;
    const uint32_t buffer_clock =
        static_cast<uint32_t>(m_module->CallHost(HOST_BUFFER_CLOCK, m_index));
    // Offset of the current sample in the buffer: clock 1010 with a buffer starting at 1000 reads
    // element 10.
    const uint32_t element = m_module->SampleClock() - buffer_clock;
    return buffer[element];
}
