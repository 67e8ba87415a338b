// ModuleRunner: drives one module instance from a real-time audio thread.
//
// It is the host library's Instance cut down to what a plug-in bridge needs, with every
// allocation moved to construction: pin buffers are sized once for the block size the module
// was opened with, module requests are answered without recording them, and events wait in a
// fixed-capacity queue. Process, ChangePin and the request callback never allocate, lock or
// print.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vx/vx_abi.h"
#include "vxhost/Host.h"

namespace vxlv2 {

class ModuleRunner {
public:
    // Creates the module object, sets sample rate and block size, reads the pin descriptions,
    // hands over buffer addresses and opens it (DISPATCH_OPEN). Initial pin values are not
    // delivered here: call DeliverInitial before the first Process. Throws vxhost::Error.
    ModuleRunner(std::shared_ptr<vxhost::ModuleLibrary> library, float sample_rate,
                 int32_t block_size);
    ~ModuleRunner();
    ModuleRunner(const ModuleRunner&) = delete;
    ModuleRunner& operator=(const ModuleRunner&) = delete;

    const std::vector<vxhost::PinDescription>& Pins() const { return m_pins; }
    int32_t BlockSize() const { return m_block_size; }
    float* Buffer(int32_t pin) { return m_buffers[static_cast<size_t>(pin)].data(); }

    // Queues a pin change at `offset` samples into the next Process. List values are written
    // into the module's field on delivery (factory generation), as a host does. Answers false
    // when the queue is full (the change is dropped).
    bool ChangePin(int32_t pin, int32_t status, int32_t value, uint32_t offset);
    // Whether the module answers HOST_PIN_CONNECTED with yes for the pin.
    void SetConnected(int32_t pin, bool connected) {
        m_connected[static_cast<size_t>(pin)] = connected;
    }

    // Processes `frames` (1 .. block size) samples of every pin buffer from element 0,
    // delivering queued changes at their samples. A sleeping module writes zeros until the
    // next pin change wakes it.
    void Process(int32_t frames);

    bool Sleeping() const { return m_sleeping; }

    // Answers a module request (called through the module's HostCallback).
    intptr_t OnRequest(int32_t opcode, int32_t index, int32_t value, void* ptr);

private:
    static constexpr size_t kQueueCapacity = 256;

    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    void QueueEvent(const PinEvent& event);
    bool TakeDueEvent(uint32_t end, PinEvent& event);
    void Deliver(PinEvent event);
    void RunStretch(int32_t start, int32_t count);
    void* Object() const;

    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    bool m_factory = true;
    int32_t m_block_size = 0;
    ModuleDescriptor* m_descriptor = nullptr;
    std::vector<vxhost::PinDescription> m_pins;
    std::vector<std::vector<float>> m_buffers;
    std::vector<char> m_connected;
    // Queued events are m_queue[m_head .. m_head + m_queued), sorted by time stamp. An event
    // leaves the queue before it is delivered, so events posted meanwhile never meet it again.
    std::array<PinEvent, kQueueCapacity> m_queue{};
    size_t m_head = 0;
    size_t m_queued = 0;
    vxhost::BlockClock m_clock;
    bool m_sleeping = false;
};

}  // namespace vxlv2
