// Memory the render is about to fill, made resident ahead of it.
//
// A render into memory writes every sample of its captures once, into pages the process has
// never touched. Faulting them in one 4 KiB page at a time, in the middle of the render loop,
// costs more than a fast module's process calls on a virtual machine, where each fault also
// traps to the hypervisor. A Prefault asks for huge pages on the range and has a thread of its
// own fault it in ahead of the loop, so the render finds it resident. The contents are never
// touched (the kernel populates without writing), so the render may write the range while the
// thread works. Where the system has no such request, a Prefault does nothing.
#pragma once

#include <cstddef>
#include <thread>

namespace vxhost::render {

class Prefault {
public:
    Prefault(void* begin, size_t bytes);
    // Waits for the thread: the range must stay mapped until then.
    ~Prefault();
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    std::thread m_thread;
};

}  // namespace vxhost::render
