// ModuleRunner: drives one module instance from a real-time audio thread.
//
// It is the host library's engine (vxhost/Engine.h), the same code that drives every
// vxhost::Instance, in its real-time configuration: events wait in a fixed-capacity queue and
// module requests are answered without being recorded. Every allocation happens at
// construction, where pin buffers are sized once for the block size the module is opened
// with; Process, ChangePin, SetConnected and the request callback never allocate, lock or
// print.
#pragma once

#include <cstdint>
#include <memory>

#include "vxhost/Engine.h"
#include "vxhost/Library.h"

namespace vxlv2 {

// The engine as the bridge drives it: room for 256 waiting events (a change that finds the
// queue full is dropped), no request kept.
using RealTimeEngine = vxhost::Engine<vxhost::FixedEventQueue<256>, vxhost::NoRequestLog>;

class ModuleRunner : public RealTimeEngine {
public:
    // Creates the module object, sets sample rate and block size, reads the pin descriptions,
    // hands over buffer addresses and opens it (DISPATCH_OPEN). Initial pin values are not
    // delivered here: queue them with ChangePin before the first Process, when the ports'
    // settings are known. The sample clock starts at `start_clock` (0 in the bridge; tests
    // start elsewhere to see it wrap). Throws vxhost::Error, also for a module that describes
    // no pins.
    //
    // Then, from the audio thread: ChangePin(pin, status, value, offset) queues a change at
    // `offset` samples into the next Process (false when the queue is full and the change was
    // dropped); Process(frames), 1 .. BlockSize(), runs every pin buffer from element 0,
    // delivering queued changes at their samples (a sleeping module writes zeros until the
    // next pin change wakes it); SetConnected(pin, connected) sets the HOST_PIN_CONNECTED
    // answer.
    ModuleRunner(std::shared_ptr<vxhost::ModuleLibrary> library, float sample_rate,
                 int32_t block_size, uint32_t start_clock = 0);
};

}  // namespace vxlv2
