/// @file
/// Flushes subnormal floats to zero for the lifetime of the guard and restores the caller's
/// floating-point mode afterwards. Feedback states decaying towards zero otherwise become
/// subnormal, and subnormal arithmetic is many times slower on x86.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class VXDenormalGuard {
public:
    VXDenormalGuard() : m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero);
    }
    ~VXDenormalGuard() { _mm_setcsr(m_saved); }
    VXDenormalGuard(const VXDenormalGuard&) = delete;
    VXDenormalGuard& operator=(const VXDenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned m_saved;
};
#else
class VXDenormalGuard {};
#endif
