// The allocation counter replaces malloc, calloc and realloc in the vxhost executable. The
// executable's definitions take precedence over the C library's for every module it loads (the
// dynamic linker resolves a symbol to the executable first), and forward to the C library's
// own entry points, so the heap stays the C library's and free needs no replacing.
#include "AllocationCounter.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define VX_COUNTER_AVAILABLE 0
#else
#define VX_COUNTER_AVAILABLE 1
#endif

namespace {

// The validator is single-threaded; plain globals keep the hooks free of TLS set-up questions.
bool g_counting = false;
vxvalidate::AllocationCount g_count;

inline void Note(size_t bytes) {
    if (g_counting) {
        ++g_count.calls;
        g_count.bytes += bytes;
    }
}

}  // namespace

#if VX_COUNTER_AVAILABLE
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

__attribute__((visibility("default"), used)) void* malloc(size_t size) {
    Note(size);
    return __libc_malloc(size);
}

__attribute__((visibility("default"), used)) void* calloc(size_t count, size_t size) {
    Note(count * size);
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"), used)) void* realloc(void* pointer, size_t size) {
    Note(size);
    return __libc_realloc(pointer, size);
}
}
#endif

namespace vxvalidate {

bool AllocationCountingAvailable() { return VX_COUNTER_AVAILABLE != 0; }

CountAllocations::CountAllocations() { g_counting = true; }
CountAllocations::~CountAllocations() { g_counting = false; }

AllocationCount TakeAllocationCount() {
    const AllocationCount count = g_count;
    g_count = {};
    return count;
}

size_t HeapBytesInUse() {
#if VX_COUNTER_AVAILABLE
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

}  // namespace vxvalidate
