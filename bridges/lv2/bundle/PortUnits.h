// How a control port's values are labelled: a unit of LV2's units vocabulary where one fits
// (hosts know those and format them their own way), otherwise a unit of our own with its
// symbol and a display format precise enough for the port's range.
#pragma once

#include <string>

namespace vxbundle {

struct PortUnit {
    std::string standard;  // "units:ms", or empty for a unit of our own
    std::string symbol;    // our own unit: its symbol ("V")
    std::string render;    // our own unit: a printf format ("%.2f V")
};

// The unit a ports table's unit word stands for, on a port whose range starts at `minimum`.
PortUnit UnitOf(const std::string& word, double minimum);

}  // namespace vxbundle
