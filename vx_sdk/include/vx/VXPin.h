/// @file
/// VXPin: the framework's object for one pin of a module.
#pragma once

#include <cstdint>

#include "vx/vx_abi.h"

class VXModule_base;

/// One pin of a module: its index, data type, status and the module field holding its value.
/// The pin table owns the pins; a module reaches them with GetPin().
class VXPin {
public:
    VXPin() = default;
    virtual ~VXPin() = default;

    VXPin(const VXPin&) = delete;
    VXPin& operator=(const VXPin&) = delete;

    /// Takes a pin change: the single-module generation stores the value by data type, the
    /// factory generation only the status (the host wrote the value). Then OnPinChange; a
    /// status of STATUS_SINGLE falls back to STATUS_STEADY afterwards.
    void ApplyChange(int32_t status, int32_t value);

    /// HOST_PIN_STATUS for this pin.
    void SendStatus(uint32_t sample_clock, int32_t status);
    /// HOST_PIN_SEND for this pin; the clock must not lie before the module's clock.
    void SendData(uint32_t sample_clock, int32_t datum);
    /// HOST_PIN_CONNECTED for this pin.
    bool IsConnected();
    /// The DT_FSAMPLE pin's sample at the module's current sample clock.
    float ValueNow();
    /// The status of the last change delivered (STATUS_SINGLE reads as steady once told).
    int32_t Status() const { return m_status; }

    /// Set-up by the pin table (Open).
    void Init(VXModule_base* module, int32_t index, int32_t datatype, void* variable);
    void* Variable() const { return m_variable; }    ///< the field holding the value, or null
    int32_t DataType() const { return m_datatype; }  ///< the PinDataType
    int32_t Index() const { return m_index; }        ///< the pin's index
    /// Factory generation, for a description that names no module field: the pin keeps its
    /// value itself (a buffer address for DT_FSAMPLE pins, pointer-wide).
    void UseOwnStorage(intptr_t initial) {
        m_storage = initial;
        m_variable = &m_storage;
    }

private:
    bool Live() const { return m_module != nullptr; }

    void* m_variable = nullptr;         ///< module field, m_storage, or none
    VXModule_base* m_module = nullptr;  ///< owner; none for the inert stand-in pin
    int32_t m_index = -1;
    int32_t m_status = STATUS_STEADY;
    int32_t m_datatype = DT_WORD;
    intptr_t m_storage = 0;  ///< factory generation: own value (pointer-wide for buffers)
};
