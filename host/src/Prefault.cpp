#include "Prefault.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vxhost::render {

namespace {

// Below this a capture is a few dozen pages: not worth a thread.
constexpr size_t kWorthwhileBytes = size_t{4} << 20;

}  // namespace

Prefault::Prefault([[maybe_unused]] void* begin, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    if (bytes < kWorthwhileBytes) return;
    // madvise takes whole pages: the part of the range that covers them.
    constexpr uintptr_t kPage = 4096;
    const auto first = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kPage - 1);
    if (end <= first) return;
    void* const pages = reinterpret_cast<void*>(first);
    const size_t length = end - first;
    // Both are hints: a kernel that refuses one (too old, huge pages off) leaves the render
    // faulting as it would have, so their results are not checked.
    madvise(pages, length, MADV_HUGEPAGE);
    m_thread = std::thread([pages, length] { madvise(pages, length, MADV_POPULATE_WRITE); });
#endif
}

Prefault::~Prefault() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace vxhost::render
