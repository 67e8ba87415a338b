#include "vx/VXPlatform.h"

#include <dlfcn.h>

#include <cstdio>
#include <ctime>

namespace vx {

uint32_t TickCountMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void ReportAssertion(const char* source, const char* text) {
    std::fprintf(stderr, "%s: \"%s\"\n", source, text);
    // Looked up at every report: reports are rare and the host may load after us.
    if (void* symbol = dlsym(RTLD_DEFAULT, VX_ASSERTION_HOOK_SYMBOL)) {
        reinterpret_cast<VXAssertionHook>(symbol)(source, text);
    }
}

}  // namespace vx
