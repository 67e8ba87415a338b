/// @file
/// Values in the units a pin is measured in. A module's ports table (the table its LV2
/// plug-ins are described from, MODULE.ports.txt beside the module) says which inputs are
/// settings in volts, which of those are pitches (one volt per octave) or times, and their
/// ranges; a renderer told so (RenderOptions::pin_meanings) reads values in those units.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vxhost {

/// Volts in one sample unit: 10 V is 1.0 in a sample buffer.
inline constexpr double kVoltsPerSampleUnit = 10.0;

/// What a number given to a pin means.
enum class PinUnit {
    kSamples,       ///< sample units (audio): "0.5" is 0.5; volts ("5V") work as well
    kVolts,         ///< volts: "5V"; a bare number other than 0 is refused as ambiguous
    kPitch,         ///< one volt per octave, 5 V = 440 Hz: "5V", "440Hz", "1.2kHz", "A4", "C#3"
    kMilliseconds,  ///< a time the module reads as 1 ms per volt: "5V", "5ms", "0.005s"
    kSeconds,       ///< a time the module reads as 1 s per volt: "2V", "2s", "250ms"
};

/// What a module's ports table says about one of its input pins.
struct PinMeaning {
    PinUnit unit = PinUnit::kSamples;  ///< how values given to it are read
    /// The lowest value it is made for, in volts; below it a value draws a warning.
    double minimum = -std::numeric_limits<double>::infinity();
    /// The highest value it is made for, in volts; above it a value draws a warning.
    double maximum = std::numeric_limits<double>::infinity();
};

/// The meanings of a module's pins, by pin name as the module spells it. A pin without an
/// entry is read in sample units, as a module without a ports table is.
using PinMeanings = std::map<std::string, PinMeaning, std::less<>>;

/// A value read for a pin.
struct PinValue {
    std::optional<float> sample;  ///< the value in sample units (10 V is 1.0) when it is one
    /// Set when the text is written as a value but not one this pin takes (a bare number on a
    /// pin in volts, a frequency on a time): why, with the value most likely meant.
    std::string problem;
};

/// Reads `text` as a value for a pin of this meaning. Neither `sample` nor `problem` is set
/// when the text is no value at all (a file name, a list label).
PinValue ParsePinValue(std::string_view text, const PinMeaning& meaning);

/// The units a pin takes, for messages: "volts (5V)", "a pitch (5V, 440Hz, A4)".
std::string PinUnitsText(const PinMeaning& meaning);

/// One line saying that `sample` lies outside the pin's range (the range given in volts and in
/// the pin's own units), or an empty text when it lies inside.
std::string RangeWarning(float sample, const PinMeaning& meaning, std::string_view pin);

}  // namespace vxhost
