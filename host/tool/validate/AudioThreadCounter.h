// Counts what a module must not do on the audio thread, while counting is switched on: heap
// allocations and frees, lock and condition waits, sleeps and blocking input/output. The
// validator switches it on around every call a host makes on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxvalidate {

struct AudioThreadCount {
    uint64_t allocations = 0;  // malloc, calloc, realloc and the aligned forms (operator new too)
    uint64_t bytes = 0;        // asked for by those allocations
    uint64_t frees = 0;
    uint64_t locks = 0;   // mutex, read-write lock and semaphore waits (trylock is fine)
    uint64_t waits = 0;   // condition-variable waits and thread joins
    uint64_t sleeps = 0;  // nanosleep, usleep, sleep, sched_yield
    uint64_t io = 0;      // read, write, open, poll and select: calls that may block

    bool Any() const { return allocations + frees + locks + waits + sleeps + io > 0; }
    // "2 heap allocations (96 bytes), 1 mutex lock"; empty when nothing was counted.
    std::string Describe() const;
};

// False in builds whose allocator and libc calls cannot be replaced (AddressSanitizer brings
// its own).
bool AudioThreadCountingAvailable();

// Counts everything between its construction and its destruction.
class CountAudioThreadCalls {
public:
    CountAudioThreadCalls();
    ~CountAudioThreadCalls();
    CountAudioThreadCalls(const CountAudioThreadCalls&) = delete;
    CountAudioThreadCalls& operator=(const CountAudioThreadCalls&) = delete;
};

// What was counted since the last call of TakeAudioThreadCount.
AudioThreadCount TakeAudioThreadCount();

// Bytes of heap the program holds (what the hooks saw allocated and not freed, whatever the
// allocator keeps cached), for leak measurements; 0 where unknown.
size_t HeapBytesInUse();

}  // namespace vxvalidate
