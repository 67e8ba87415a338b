// LV2 port symbols made from pin names. Hosts save sessions and presets by symbol, so a pin
// keeps its symbol as long as its name and the pins before it keep theirs.
#pragma once

#include <set>
#include <string>

namespace vxbundle {

class PortSymbols {
public:
    // `reserved` symbols are taken before any pin asks (the ports no pin carries).
    explicit PortSymbols(std::set<std::string> reserved = {});

    // "Width ms" -> "width_ms", "(Zing)" -> "zing", "2nd" -> "pin_2nd"; a symbol taken
    // already gets "_2", "_3"... appended.
    std::string Take(const std::string& name);

private:
    std::set<std::string> m_taken;
};

}  // namespace vxbundle
