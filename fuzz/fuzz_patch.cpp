// Patch files: any text either reads as a patch or is refused with an Error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vxhost/Host.h"
#include "vxhost/Patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const vxhost::Patch patch = vxhost::ParsePatchText(text, "fuzz.json", "/nonexistent");
        if (patch.length) (void)patch.length->ToSamples(patch.sample_rate.value_or(48000.0f));
    } catch (const vxhost::Error&) {
    }
    return 0;
}
