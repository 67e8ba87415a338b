/// @file
/// A module's pin descriptions as one table, in pin order, answered by GetPinInfo.
#pragma once

#include <cstdint>
#include <span>

#include "vx/vx_abi.h"

/// One row of a module's pin table, as GetPinInfo answers it (see VXDescribePin).
struct VXPinDescription {
    void* variable;            ///< the module field holding the pin's value (or buffer address)
    int32_t direction;         ///< DIR_INPUT, DIR_OUTPUT, DIR_PARAMETER
    int32_t data_type;         ///< PinDataType
    const char* name;          ///< the pin's name, a constant text
    const char* default_text;  ///< null: left as the caller cleared it
    const char* list_text;     ///< null: left as the caller cleared it
    int32_t flags = 0;         ///< PF_ bits (factory generation)
};

/// Fills `info` from the row for `index`; answers false, filling nothing, outside the table.
inline bool VXDescribePin(std::span<const VXPinDescription> pins, int32_t index, PinInfo* info) {
    if (info == nullptr || index < 0 || static_cast<size_t>(index) >= pins.size()) return false;
    const VXPinDescription& pin = pins[static_cast<size_t>(index)];
    info->variable = pin.variable;
    info->direction = pin.direction;
    info->data_type = pin.data_type;
    info->name = pin.name;
    if (pin.default_text != nullptr) info->default_text = pin.default_text;
    if (pin.list_text != nullptr) info->list_text = pin.list_text;
    if (pin.flags != 0) info->flags = pin.flags;
    return true;
}
