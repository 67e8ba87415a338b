// The command line's PIN=SOURCE notation: any text either parses or is refused with an Error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vxhost/Host.h"
#include "vxhost/Patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The tool splits at the first '=' as `vxhost render` does; the pin name is looked up
    // elsewhere, the rest is a source.
    const size_t equals = text.find('=');
    const std::string_view source = equals == std::string::npos
                                        ? std::string_view(text)
                                        : std::string_view(text).substr(equals + 1);
    try {
        const vxhost::Source parsed = vxhost::ParseSourceText(source);
        for (const vxhost::AutomationPoint& point : parsed.points) {
            (void)point.time.ToSamples(48000.0);
            (void)vxhost::ParseSampleValue(point.value);
        }
    } catch (const vxhost::Error&) {
    }
    try {
        (void)vxhost::ParseDuration(source).ToSamples(768000.0);
    } catch (const vxhost::Error&) {
    }
    (void)vxhost::ParseSampleValue(source);
    (void)vxhost::ParseListText(source);
    return 0;
}
