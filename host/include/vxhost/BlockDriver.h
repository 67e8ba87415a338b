/// @file
/// How a host runs one block of a module: which events are due, where the block is cut and
/// what the sample clock reads at each moment. Instance and the LV2 bridge's runner both drive
/// modules through DriveBlock, so the two cannot drift apart. Header-only and allocation-free,
/// so real-time callers can use it.
#pragma once

#include <cstdint>

#include "vxhost/Host.h"

namespace vxhost {

/// Runs one block of `frames` samples.
///
/// `take_due(end, event)` removes the earliest queued event stamped before clock `end` from
/// the caller's queue into `event` and answers true, or answers false when none is due. The
/// event is out of the queue before `deliver(event)` sees it, so events the module posts while
/// it runs can join the queue anywhere. `run(start, count)` runs the process function on
/// samples `start .. start + count - 1` of the pin buffers.
///
/// A single-module generation module keeps its own queue and cuts the block itself: every due
/// event is inserted at the block's start, then the whole block runs. For the factory
/// generation the host cuts the block at each event's time stamp (stamps already past are
/// delivered at the current sample), with the clock at the first sample of each piece.
template <class TakeDue, class Deliver, class Run>
void DriveBlock(bool host_cuts_blocks, BlockClock& clock, int32_t frames, TakeDue&& take_due,
                Deliver&& deliver, Run&& run) {
    clock.start = clock.now;
    const uint32_t end = clock.start + static_cast<uint32_t>(frames);
    PinEvent event{};
    if (!host_cuts_blocks) {
        while (take_due(end, event)) deliver(event);
        run(0, frames);
        clock.now = end;
        return;
    }
    int32_t position = 0;
    while (take_due(end, event)) {
        const uint32_t stamp =
            ClockBefore(event.time_stamp, clock.now) ? clock.now : event.time_stamp;
        const auto at = static_cast<int32_t>(stamp - clock.start);
        if (at > position) {
            clock.now = clock.start + static_cast<uint32_t>(position);
            run(position, at - position);
            position = at;
        }
        clock.now = stamp;
        deliver(event);
    }
    if (position < frames) {
        clock.now = clock.start + static_cast<uint32_t>(position);
        run(position, frames - position);
    }
    clock.now = end;
}

}  // namespace vxhost
