// The random generator shared by every B-Aleator instance in the process: one state per
// library, seeded and drawn by whichever instance runs. Instances may run on different host
// threads, so the state is an atomic advanced by compare-exchange: no lock, no data race, and
// no draw is lost or handed out twice. Draws happen only at open and on pin changes, never per
// sample.
#pragma once

#include <cstdint>

class SharedRandom {
public:
    static constexpr int32_t kDrawMax = 32767;

    // Restarts the sequence every instance draws from.
    static void Seed(uint32_t seed);
    // The next value of the shared sequence, uniform from 0 to kDrawMax.
    static int32_t Draw();
};
