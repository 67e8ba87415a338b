/// @file
/// Reproducible noise from modules that draw from a generator shared by their library.
///
/// Such a module (the random source) fills its noise table at open from wherever the shared
/// generator happens to be, and re-seeds the generator from the sample clock at every pin
/// change. So its table depends on what every other instance in the process did before. Two
/// hosts that want the same noise again (a DAW session reloaded, a render repeated) put the
/// generator in a state of their choosing right before opening the instance: a throwaway
/// instance of the same library, whose clock stands at the seed, takes one pin change.
#pragma once

#include <cstdint>
#include <memory>

#include "vxhost/Library.h"

namespace vxhost {

/// Leaves the shared generator of `library` in the state that follows a pin change at sample
/// clock `seed`. Open the instance whose table should follow from `seed` right after. Another
/// instance of the library that takes a pin change in between (on another thread) moves the
/// generator on; hosts call this where no instance of the library runs a pin change, or
/// accept that. Throws vxhost::Error when the throwaway instance cannot be opened.
void SeedSharedGenerator(const std::shared_ptr<ModuleLibrary>& library, float sample_rate,
                         uint32_t seed);

}  // namespace vxhost
