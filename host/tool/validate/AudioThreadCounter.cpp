/*
 * Switches the call-counting hooks on and off and turns their raw counters into a value that can
 * be tested and printed. A CountAudioThreadCalls object marks the counted stretch, and
 * TakeAudioThreadCount then reads and clears the totals. The counters are shared globals, so
 * stretches must not be nested: the end of an inner one stops the counting of the outer.
 */
#include "AudioThreadCounter.h"

#include "AudioThreadHooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_COUNTER_AVAILABLE 0
#else
#define VX_COUNTER_AVAILABLE 1
#endif

namespace vxvalidate {

std::string AudioThreadCount::Describe() const {
    std::string text;
    // Kinds with a zero count are left out, and a comma goes before all but the first.
    auto add = [&](uint64_t count, const char* one, const char* many, std::string extra = {}) {
        if (count == 0) return;
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " +
                (count == 1 ? one : many) + extra;
    };
    add(allocations, "heap allocation", "heap allocations",
        " (" + std::to_string(bytes) + " bytes)");
    add(frees, "free", "frees");
    add(locks, "lock wait", "lock waits");
    add(waits, "condition wait or join", "condition waits or joins");
    add(sleeps, "sleep or yield", "sleeps or yields");
    add(io, "blocking input/output call", "blocking input/output calls");
    return text;
}

bool AudioThreadCountingAvailable() { return VX_COUNTER_AVAILABLE != 0; }

CountAudioThreadCalls::CountAudioThreadCalls() {
    // Looked up before counting starts, so the lookup's own work is not charged to the module.
    vx_audio_thread_hooks_resolve();
    vx_audio_thread.counting = 1;
}

CountAudioThreadCalls::~CountAudioThreadCalls() { vx_audio_thread.counting = 0; }

AudioThreadCount TakeAudioThreadCount() {
    AudioThreadCount count;
    count.allocations = vx_audio_thread.allocations;
    count.bytes = vx_audio_thread.bytes;
    count.frees = vx_audio_thread.frees;
    count.locks = vx_audio_thread.locks;
    count.waits = vx_audio_thread.waits;
    count.sleeps = vx_audio_thread.sleeps;
    count.io = vx_audio_thread.io;
    // The flag lives in the struct being cleared, so it is saved and put back; totals can be taken
    // in the middle of a counted stretch.
    const int counting = vx_audio_thread.counting;
    vx_audio_thread = {};
    vx_audio_thread.counting = counting;
    return count;
}

size_t HeapBytesInUse() {
#if VX_COUNTER_AVAILABLE
    return __atomic_load_n(&vx_heap_live, __ATOMIC_RELAXED);
#else
    return 0;
#endif
}

}  // namespace vxvalidate
