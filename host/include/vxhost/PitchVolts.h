/// @file
/// Pitch as the modules read it: one volt per octave, with 5 V at A4 = 440 Hz.
#pragma once

#include <cmath>

namespace vxhost {

/// The volts of a frequency in Hz (above 0).
inline double HzToVolts(double hz) { return 5.0 + std::log2(hz / 440.0); }

/// The frequency in Hz of a pitch in volts.
inline double VoltsToHz(double volts) { return 440.0 * std::exp2(volts - 5.0); }

}  // namespace vxhost
