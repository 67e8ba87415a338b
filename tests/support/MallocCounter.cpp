/*
 * Replaces the C allocation functions program-wide: each wrapper adds to a shared counter while
 * watching is on, then forwards to glibc's allocator.
 */
#include "MallocCounter.h"

#include <cstddef>

namespace vxtest {

// Constant-initialized, so a malloc during static construction already reads false.
std::atomic<bool> g_watching{false};
std::atomic<int> g_allocations{0};

}  // namespace vxtest

#ifndef __SANITIZE_ADDRESS__
// Forwarding to malloc itself would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t size) {
    if (vxtest::g_watching) ++vxtest::g_allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    if (vxtest::g_watching) ++vxtest::g_allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    if (vxtest::g_watching) ++vxtest::g_allocations;
    return __libc_realloc(pointer, size);
}
extern "C" void free(void* pointer) {
    // Freeing null releases nothing, so it is not counted.
    if (vxtest::g_watching && pointer != nullptr) ++vxtest::g_allocations;
    __libc_free(pointer);
}
#endif
