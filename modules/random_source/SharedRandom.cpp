#include "SharedRandom.h"

#include <atomic>

namespace {

// A full-period 32-bit linear congruential generator; the draw is bits 16 to 30 of the new
// state, since the low bits of such a generator have short periods.
constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;

std::atomic<uint32_t> g_state{1u};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

}  // namespace

void SharedRandom::Seed(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }

int32_t SharedRandom::Draw() {
    uint32_t state = g_state.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = state * kMultiplier + kIncrement;
    } while (!g_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int32_t>((next >> 16) & static_cast<uint32_t>(kDrawMax));
}
