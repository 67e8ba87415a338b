/*
 * Sets up the engine with a sample rate and block size, rejects a module without pins, then sets
 * its clock and opens it.
 */
#include "ModuleRunner.h"

#include <utility>

namespace vxlv2 {

namespace {

// Options not set here keep their defaults.
vxhost::InstanceOptions RunnerOptions(float sample_rate, int32_t block_size) {
    vxhost::InstanceOptions options;
    options.sample_rate = sample_rate;
    options.block_size = block_size;
    return options;
}

}  // namespace

ModuleRunner::ModuleRunner(std::shared_ptr<vxhost::ModuleLibrary> library, float sample_rate,
                           int32_t block_size, uint32_t start_clock)
    : RealTimeEngine(std::move(library), RunnerOptions(sample_rate, block_size)) {
    // Thrown with the object made: the engine's destructor closes it.
    if (Pins().empty()) {
        // The parameter was moved from above, so the path comes through the engine.
        throw vxhost::Error("module '" + Library()->Path() + "' describes no pins");
    }
    // Set before Open, so the start clock is already in place when the module opens.
    SetClock(start_clock);
    Open(false);
}

}  // namespace vxlv2
