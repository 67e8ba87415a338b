// Values in a pin's own units: volts, pitches in Hz or note names, times in ms or s.

#include "vxhost/PinValues.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Text.h"
#include "vxhost/PitchVolts.h"

namespace vxhost {

namespace {

using text::EndsWithIgnoreCase;
using text::ParseNumber;
using text::Trim;

// The volts of A4, the note numbers count from.
const double kA4Volts = HzToVolts(440.0);

// Volts of a note name: a letter A..G, an optional sharp (#) or flat (b), and an octave number
// as in scientific pitch notation (A4 = 440 Hz, C4 middle C, C-1 the lowest MIDI note).
std::optional<double> NoteVolts(const std::string& text) {
    static constexpr int kSemitoneOfLetter[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (text.size() < 2) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int semitone = kSemitoneOfLetter[letter - 'A'];
    size_t at = 1;
    if (text[at] == '#') {
        ++semitone;
        ++at;
    } else if (text[at] == 'b') {
        --semitone;
        ++at;
    }
    const std::string octave_text = text.substr(at);
    if (octave_text.empty() || octave_text.find('.') != std::string::npos) return std::nullopt;
    const std::optional<double> octave = ParseNumber(octave_text);
    if (!octave || std::fabs(*octave) > 20.0) return std::nullopt;
    // MIDI numbering: C-1 is note 0, A4 note 69.
    const double note = 12.0 * (*octave + 1.0) + semitone;
    return kA4Volts + (note - 69.0) / 12.0;
}

// The number before a unit word, when `text` ends with that word (any case).
std::optional<double> NumberBefore(const std::string& text, std::string_view unit) {
    if (text.size() <= unit.size() || !EndsWithIgnoreCase(text, unit)) return std::nullopt;
    return ParseNumber(Trim(std::string_view(text).substr(0, text.size() - unit.size())));
}

std::string Number(double value) {
    std::ostringstream out;
    out.precision(6);
    out << value;
    return out.str();
}

PinValue Volts(double volts) {
    PinValue value;
    // Times the sample units of a volt, as volts have always been read here.
    value.sample = static_cast<float>(volts * (1.0 / kVoltsPerSampleUnit));
    return value;
}

PinValue Problem(std::string text) {
    PinValue value;
    value.problem = std::move(text);
    return value;
}

// What a bare number was most likely meant as on a pin of this unit.
std::string LikelyMeant(double number, PinUnit unit) {
    const std::string text = Number(number);
    switch (unit) {
        case PinUnit::kPitch:
            // Numbers in the audible range are frequencies far more often than volts.
            return number >= 20.0 ? text + "Hz" : text + "V";
        case PinUnit::kMilliseconds:
            return text + "ms";
        case PinUnit::kSeconds:
            return text + "s";
        default:
            return text + "V";
    }
}

}  // namespace

std::string PinUnitsText(const PinMeaning& meaning) {
    switch (meaning.unit) {
        case PinUnit::kSamples:
            return "sample units (0.5) or volts (5V)";
        case PinUnit::kVolts:
            return "volts (5V)";
        case PinUnit::kPitch:
            return "a pitch in volts (5V), Hz (440Hz) or a note (A4)";
        case PinUnit::kMilliseconds:
            return "a time in ms (10ms), s (0.01s) or volts (10V is 10 ms)";
        case PinUnit::kSeconds:
            return "a time in s (2s), ms (250ms) or volts (2V is 2 s)";
    }
    return "";
}

PinValue ParsePinValue(std::string_view text, const PinMeaning& meaning) {
    const std::string body = Trim(text);
    const PinUnit unit = meaning.unit;
    if (const std::optional<double> volts = NumberBefore(body, "V")) return Volts(*volts);
    if (const std::optional<double> number = ParseNumber(body)) {
        if (unit == PinUnit::kSamples) {
            PinValue value;
            value.sample = static_cast<float>(*number);
            return value;
        }
        // Zero volts is zero in every unit but a pitch's.
        if (*number == 0.0 && unit != PinUnit::kPitch) return Volts(0.0);
        return Problem("a bare number is ambiguous on this pin, which takes " +
                       PinUnitsText(meaning) + ": did you mean " + LikelyMeant(*number, unit) +
                       "?");
    }
    const std::optional<double> khz = NumberBefore(body, "kHz");
    const std::optional<double> hz =
        khz ? std::optional<double>(*khz * 1000.0) : NumberBefore(body, "Hz");
    const std::optional<double> ms = NumberBefore(body, "ms");
    const std::optional<double> seconds = ms ? std::nullopt : NumberBefore(body, "s");
    if (hz || ms || seconds) {
        if (unit == PinUnit::kPitch && hz) {
            if (!(*hz > 0.0)) return Problem("a frequency must be above 0 Hz");
            return Volts(HzToVolts(*hz));
        }
        if (ms && unit == PinUnit::kMilliseconds) return Volts(*ms);
        if (ms && unit == PinUnit::kSeconds) return Volts(*ms / 1000.0);
        if (seconds && unit == PinUnit::kMilliseconds) return Volts(*seconds * 1000.0);
        if (seconds && unit == PinUnit::kSeconds) return Volts(*seconds);
        return Problem("this pin takes " + PinUnitsText(meaning) + ", not " +
                       (hz ? "a frequency" : "a time"));
    }
    if (unit == PinUnit::kPitch) {
        if (const std::optional<double> volts = NoteVolts(body)) return Volts(*volts);
    }
    return {};
}

std::string RangeWarning(float sample, const PinMeaning& meaning, std::string_view pin) {
    const double volts = static_cast<double>(sample) * kVoltsPerSampleUnit;
    // A value written in the pin's units lands a rounding away from a range end it names.
    const double slack = 1e-5 * std::max(1.0, std::fabs(volts));
    if (volts >= meaning.minimum - slack && volts <= meaning.maximum + slack) return "";
    std::string range = Number(meaning.minimum) + " .. " + Number(meaning.maximum) + " V";
    switch (meaning.unit) {
        case PinUnit::kPitch:
            range += ", " + Number(VoltsToHz(meaning.minimum)) + " .. " +
                     Number(VoltsToHz(meaning.maximum)) + " Hz";
            break;
        case PinUnit::kMilliseconds:
            range += ", " + Number(meaning.minimum) + " .. " + Number(meaning.maximum) + " ms";
            break;
        case PinUnit::kSeconds:
            range += ", " + Number(meaning.minimum) + " .. " + Number(meaning.maximum) + " s";
            break;
        default:
            break;
    }
    return Number(volts) + " V is outside the range of '" + std::string(pin) + "' (" + range + ")";
}

}  // namespace vxhost
