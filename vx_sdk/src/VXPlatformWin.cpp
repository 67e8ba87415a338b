// The platform layer on Windows (VXPlatform.cpp is the POSIX one).
#include "vx/VXPlatform.h"

#define WIN32_LEAN_AND_MEAN
#define PSAPI_VERSION 2  // EnumProcessModules from kernel32, not psapi.dll
// psapi.h uses the types of windows.h, so the order stays.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstdio>

namespace vx {

uint32_t TickCountMs() {
    // Milliseconds since the system started; the low 32 bits are GetTickCount's value
    // without its 49.7-day wrap warning.
    return static_cast<uint32_t>(GetTickCount64());
}

namespace {

// Windows has no process-wide symbol scope: the hook is looked up in the program and in
// every DLL loaded into the process, in load order. A fixed list, so that a report made while
// processing allocates nothing; a process with more DLLs than it holds has its first ones
// searched, the program among them.
VXAssertionHook FindAssertionHook() {
    constexpr DWORD kMaxModules = 512;
    HMODULE modules[kMaxModules];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return nullptr;
    const DWORD count =
        needed / sizeof(HMODULE) < kMaxModules ? needed / sizeof(HMODULE) : kMaxModules;
    for (DWORD i = 0; i < count; ++i) {
        if (FARPROC symbol = GetProcAddress(modules[i], VX_ASSERTION_HOOK_SYMBOL)) {
            return reinterpret_cast<VXAssertionHook>(reinterpret_cast<void*>(symbol));
        }
    }
    return nullptr;
}

}  // namespace

void ReportAssertion(const char* source, const char* text) {
    std::fprintf(stderr, "%s: \"%s\"\n", source, text);
    // Looked up at every report: reports are rare and the host may load after us.
    if (VXAssertionHook hook = FindAssertionHook()) hook(source, text);
}

}  // namespace vx
