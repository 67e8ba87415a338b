/// @file
/// Patches: what feeds each input pin of a set of module instances and where their outputs go.
/// The command line and patch files both end up as a Patch, which the renderer runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vxhost {

/// A time or length: seconds with "s" or "ms", samples with "smp".
struct Duration {
    double amount = 0.0;   ///< the number as written
    bool seconds = false;  ///< true: `amount` is in seconds; false: in samples

    /// The duration in samples at that rate (seconds rounded to the nearest sample).
    int64_t ToSamples(double sample_rate) const;
};

/// "2s", "2.5 s", "250ms", "1200smp" (samples). A bare number other than 0 is refused, since
/// it could mean seconds as well as samples. Throws Error naming the text.
Duration ParseDuration(std::string_view text);
/// A sample value: "0.5" in sample units, "5V" / "-2.5 v" in volts (10 V is 1.0). Empty when
/// the text is not a number.
std::optional<float> ParseSampleValue(std::string_view text);

/// What kind of thing feeds an input pin.
enum class SourceKind {
    kText,        ///< a constant, a list label or a file name: decided by the pin it feeds
    kConstant,    ///< a sample value
    kFile,        ///< one channel of an audio file
    kSteps,       ///< time-stamped values, held until the next one
    kRamp,        ///< time-stamped values, joined by straight lines
    kConnection,  ///< an output pin of another instance ("node.pin")
    kBuffer,      ///< samples supplied by the caller (tests, measurements)
};

/// One time-stamped value of an automation; the value is a sample value or a list label.
struct AutomationPoint {
    Duration time;      ///< when the value takes effect
    std::string value;  ///< a sample value ("5V", "0.3") or a list label
};

/// What feeds one input pin.
struct Source {
    SourceKind kind = SourceKind::kText;  ///< which of the fields below apply
    std::string text;  ///< kText / kConstant: the value; kFile: the path; kConnection: "node.pin"
    int32_t channel = 0;                  ///< kFile: 1-based channel, 0 when the file must be mono
    std::vector<AutomationPoint> points;  ///< kSteps / kRamp: the points, in time order
    std::shared_ptr<const std::vector<float>> samples;  ///< kBuffer
    float scale = 1.0f;   ///< kConnection / kFile: the gain applied (an attenuator)
    float offset = 0.0f;  ///< kConnection / kFile: added after the gain, in sample units
};

/// The command-line form of a source: "5V", "0.3", "X" (a list label), "in.wav", "in.wav#2",
/// "file:name", "step:0s=2V,1s=5V", "ramp:0=0,2s=1". Throws Error for malformed automation.
/// The values stay text: the pin they feed decides their units.
Source ParseSourceText(std::string_view text);

/// One input pin of a patch module and its source.
struct PatchInput {
    std::string pin;     ///< pin name as written by the user
    Source source;       ///< what feeds it
    std::string origin;  ///< where the setting came from, for messages
};

/// One module instance of a patch.
struct PatchModule {
    std::string name;                ///< instance name, used by connections ("name.pin")
    std::string module;              ///< module file or bare module name
    std::vector<PatchInput> inputs;  ///< its fed inputs; others keep their defaults
    std::string origin;              ///< where it was given, for messages
};

/// One output file (or in-memory capture) of a patch.
struct PatchOutput {
    std::string path;               ///< audio file; empty: kept in memory (RenderResult)
    std::vector<std::string> from;  ///< "node.pin"; several: their sample-by-sample product
    std::string origin;             ///< where it was given, for messages
};

/// Module instances, what feeds their inputs, and where their outputs go.
struct Patch {
    std::string name;                   ///< for messages: the patch file or "command line"
    std::string base_dir;               ///< relative module, input and output paths start here
    std::vector<PatchModule> nodes;     ///< the instances, in the order given
    std::vector<PatchOutput> sinks;     ///< the outputs to write
    std::optional<float> sample_rate;   ///< when set, overrides RenderOptions::sample_rate
    std::optional<int32_t> block_size;  ///< when set, overrides RenderOptions::block_size
    std::optional<Duration> length;     ///< when set, overrides RenderOptions::length
};

/// Reads a patch file (JSON). Paths in it are relative to the file's folder. Throws Error
/// naming the file and the entry at fault.
Patch LoadPatchFile(const std::string& path);
/// The same from text; `name` names it in messages.
Patch ParsePatchText(const std::string& text, const std::string& name, const std::string& base_dir);

/// Keeps a patch's output files inside `folder` (the patch's own folder when empty). A patch
/// is data, often someone else's, and must not write over files elsewhere: each output path
/// is taken relative to `folder`, and one that is absolute, climbs out with "..", or leads out
/// through a symbolic link throws Error naming the output and its path. With a `folder` of
/// its own, the output paths become paths in it.
void ConfineOutputs(Patch& patch, const std::string& folder);

}  // namespace vxhost
