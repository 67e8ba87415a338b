// Counts heap allocations made while counting is switched on: the validator switches it on
// around a module's process calls, which must not allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxvalidate {

struct AllocationCount {
    uint64_t calls = 0;  // malloc, calloc and realloc calls (operator new goes through malloc)
    uint64_t bytes = 0;
};

// False in builds whose allocator cannot be replaced (AddressSanitizer brings its own).
bool AllocationCountingAvailable();

// Counts every allocation between its construction and its destruction.
class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
};

// Allocations counted since the last call of TakeAllocationCount.
AllocationCount TakeAllocationCount();

// Bytes of heap in use (the allocator's own figure), for leak measurements; 0 where unknown.
size_t HeapBytesInUse();

}  // namespace vxvalidate
