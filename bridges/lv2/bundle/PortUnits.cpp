#include "PortUnits.h"

#include <algorithm>
#include <cmath>

#include "PortTable.h"

namespace vxbundle {

PortUnit UnitOf(const std::string& word, double minimum) {
    if (word == "ms") return {"units:ms", "", ""};
    if (word == "s") return {"units:s", "", ""};
    if (word == kHzUnit) return {"units:hz", "", ""};
    // Two decimals, and enough more that the smallest value of the range does not read 0.
    int decimals = 2;
    if (minimum > 0.0) decimals = std::max(2, static_cast<int>(std::ceil(-std::log10(minimum))));
    return {"", word, "%." + std::to_string(decimals) + "f " + word};
}

}  // namespace vxbundle
