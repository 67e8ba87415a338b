/// @file
/// The platform layer: the operating system's millisecond tick count and the assertion
/// facility through which deliverables built with checks on report a broken precondition.
#pragma once

#include <cstdint>

namespace vx {

/// Milliseconds since an arbitrary fixed point (monotonic clock), unsigned 32-bit.
uint32_t TickCountMs();

/// Reports a violated precondition: `source: "text"` on standard error, then to the
/// process-wide hook `vx_assertion_hook` when a host or test defines one (looked up by name,
/// since module libraries export nothing but their entry points). Never throws, never aborts:
/// the caller then takes its harmless path.
void ReportAssertion(const char* source, const char* text);

}  // namespace vx

extern "C" {
/// The hook a host may define (with C linkage, exported from the host program or a library
/// it loaded globally) to observe reports.
typedef void (*VXAssertionHook)(const char* source, const char* text);
}
/// The name ReportAssertion looks the hook up by.
#define VX_ASSERTION_HOOK_SYMBOL "vx_assertion_hook"
