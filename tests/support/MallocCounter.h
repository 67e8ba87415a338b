// Counts heap allocations and frees made while a test watches, through a malloc interposer
// (MallocCounter.cpp, linked into the test program). AddressSanitizer brings its own
// allocator, so sanitizer builds count nothing: kCountingAllocations says whether counts mean
// anything.
#pragma once

#include <atomic>

namespace vxtest {

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kCountingAllocations = false;
#else
inline constexpr bool kCountingAllocations = true;
#endif

// While set, every malloc, calloc, realloc and free of a non-null pointer adds one to
// g_allocations.
extern std::atomic<bool> g_watching;
extern std::atomic<int> g_allocations;

}  // namespace vxtest
