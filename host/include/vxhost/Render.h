/// @file
/// The renderer: runs a patch of module instances block by block over a stretch of time, feeding
/// their inputs from files, constants, automation and each other, and writing their outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vxhost/AudioFile.h"
#include "vxhost/Host.h"
#include "vxhost/OutputFiles.h"
#include "vxhost/Patch.h"
#include "vxhost/PinValues.h"
#include "vxhost/WaveOverview.h"

namespace vxhost {

/// How RenderPatch runs a patch.
struct RenderOptions {
    float sample_rate = 48000.0f;                  ///< used where the patch sets none
    int32_t block_size = 256;                      ///< used where the patch sets none
    std::optional<Duration> length;                ///< default: the longest input file
    SampleFormat format = SampleFormat::kFloat32;  ///< of the written files
    /// Folders searched for modules given by bare name ("ladder" or "ladder.so").
    std::vector<std::string> module_dirs;
    /// Called after every block with the samples done and the total.
    std::function<void(int64_t done, int64_t total)> progress;
    /// Called once, before the first block, with the rate the render runs at (for showing
    /// progress in seconds and speed in multiples of real time).
    std::function<void(float sample_rate)> started;
    /// Where the output files are staged, with the command's other outputs; the caller then
    /// commits them. Without it the render commits its own files when all are complete.
    OutputBatch* outputs = nullptr;
    /// Told one line about choices the render made for the user (an RF64 output, a rate).
    std::function<void(const std::string& line)> note;
    /// When the patch sets no rate: take the rate the input audio files agree on (files that
    /// disagree are refused), and sample_rate only when there are none.
    bool rate_from_inputs = false;
    /// Input files at another rate than the render's are converted to it (best-quality sinc)
    /// instead of refused; with rate_from_inputs and files that disagree, the render takes the
    /// highest of their rates. The converted files are named in one note.
    bool resample = false;
    /// For a patch of one module: an audio file of several channels given to a pin without a
    /// channel pick runs one instance of the module per channel, the other inputs shared, and
    /// every output gets that many channels (captured outputs are interleaved). Multichannel
    /// files of different channel counts are refused. Without it such a file is refused.
    bool split_channels = false;
    /// Puts the shared generator of every module library in the state that follows `seed`
    /// right before each module opens (vxhost/GeneratorSeed.h), the n-th module opened (from
    /// 0) with seed + n, as an LV2 plug-in instance with that seed does. Without it a module
    /// finds the generator wherever the modules opened before it left it.
    std::optional<uint32_t> seed;
    /// Times every process call, for RenderResult::process_seconds (benchmarks).
    bool time_processing = false;
    /// What each module's pins measure, asked once per module file (e.g. PinMeaningsBeside
    /// in the tool): values are then read in those units (a bare number on a pin in volts
    /// is refused, "440Hz" sets a pitch) and values outside a pin's range are noted. Without
    /// it every pin reads sample units, as a module without a ports table does.
    std::function<PinMeanings(const std::string& module_path)> pin_meanings;
    /// When set, reset and filled while the render runs with the lowest and highest value in
    /// each column of every changing input and every output, for a picture of the render
    /// (see WaveOverview). It takes memory for its columns only, whatever the length.
    WaveOverview* overview = nullptr;
};

/// A module output that held samples that are not finite (NaN or infinity) during a render.
struct NonFiniteOutput {
    std::string module;  ///< the module's label in the patch
    std::string output;  ///< the output pin's name
    int64_t first = 0;   ///< position of the first such sample in the render
    int64_t count = 0;   ///< how many such samples
};

/// What RenderPatch did.
struct RenderResult {
    int64_t frames = 0;                ///< samples rendered
    float sample_rate = 0.0f;          ///< the rate rendered at
    int32_t channels = 1;              ///< of every output (see RenderOptions::split_channels)
    std::vector<std::string> written;  ///< files, in the order of the sinks
    std::map<std::string, std::vector<float>> captured;  ///< sinks without a path, by "from"
    /// With RenderOptions::time_processing: seconds spent in the instances' process calls, on
    /// the steady clock.
    double process_seconds = 0.0;
    /// Every module output that held non-finite samples, in the order they first did. They
    /// are written into the files as they came, so nothing is hidden by the render.
    std::vector<NonFiniteOutput> nonfinite;
};

/// Renders the patch. Every problem (unknown module, pin, label, unreadable or mismatched input
/// file, cycle, unwritable output) throws Error with one line naming it, before any output file
/// appears: outputs are written under temporary names and renamed only once all succeeded.
RenderResult RenderPatch(const Patch& patch, const RenderOptions& options);

/// The module call RenderPatch is making now, for a crash report: a program's signal handler
/// reads it (renders run on one thread). `module` is null between calls.
struct ModuleCall {
    const char* module = nullptr;  ///< the node's label, as in error messages
    uint64_t call = 0;             ///< process calls made to this node, this one included
    int64_t first_sample = 0;      ///< where this call starts in the render
    int32_t frames = 0;            ///< samples in this call
};
/// The record RenderPatch keeps up to date; stays valid for the program's life.
const ModuleCall& CurrentModuleCall();

/// Finds a module: a path (relative to base_dir), or a bare name looked up as NAME.so in the
/// module folders. Throws Error listing where it looked.
std::string ResolveModulePath(const std::string& module, const std::string& base_dir,
                              const std::vector<std::string>& module_dirs);

/// Looks a pin up by name: case-insensitive, and "(Zing)" also answers to "Zing".
int32_t FindPinByName(const std::vector<PinDescription>& pins, std::string_view name);

/// A magnitude response measured with an impulse.
struct ResponseOptions {
    float sample_rate = 48000.0f;  ///< rate the module runs at
    int32_t block_size = 256;      ///< block size the module runs with
    int32_t length = 16384;        ///< samples of impulse response (rounded up to a power of two)
    float level = 0.1f;            ///< impulse height in sample units
    std::string input_pin;         ///< default: the first sample input
    std::string output_pin;        ///< default: the first sample output
    int32_t points = 400;          ///< log-spaced frequencies from 10 Hz to just below Nyquist
    std::vector<std::string> module_dirs;  ///< folders searched for modules given by name
    /// What the module's pins measure (see RenderOptions::pin_meanings).
    std::function<PinMeanings(const std::string& module_path)> pin_meanings;
};

/// A measured magnitude response.
struct ResponseCurve {
    std::vector<double> frequency_hz;     ///< the measured frequencies
    std::vector<double> magnitude_db;     ///< output over impulse height
    std::vector<float> impulse_response;  ///< the output the impulse gave, from its sample on
    int32_t peak_delay = 0;               ///< samples from the impulse to the largest output sample
};

/// Measures the magnitude response of `module` with the given input settings: feeds an
/// impulse into the input pin after one block of silence (the settled module, not its first
/// samples after open) and transforms what the output pin answers from the impulse on.
/// Throws Error.
ResponseCurve MeasureResponse(const std::string& module, const std::vector<PatchInput>& settings,
                              const ResponseOptions& options);

}  // namespace vxhost
