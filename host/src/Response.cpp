// Magnitude responses: an impulse rendered through a module, and its spectrum.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "PatchGraph.h"
#include "vxhost/Render.h"

namespace vxhost {

using render::PinNames;
using render::Quoted;

// Finds the pins to measure, renders a single-node patch whose input is one impulse, then turns
// the captured output into an impulse response, a peak delay and a magnitude curve on a
// logarithmic frequency axis. Bad options, pins or settings throw before anything is rendered.
ResponseCurve MeasureResponse(const std::string& module, const std::vector<PatchInput>& settings,
                              const ResponseOptions& options) {
    if (options.length < 16 || options.length > (1 << 22)) {
        throw Error("response length must be 16 .. 4194304 samples");
    }
    // Written as !(level > 0) so that NaN is refused too; infinity needs the separate test. The
    // level is a divisor further down, so zero must not get through.
    if (!(options.level > 0.0f) || !std::isfinite(options.level)) {
        throw Error("impulse level must be above 0");
    }
    // Rounds up to a power of two, so 1000 becomes 1024 and 1024 stays. The upper limit, 1 << 22,
    // is itself a power of two, so rounding never exceeds it and the later cast to int holds.
    size_t length = 16;
    while (length < static_cast<size_t>(options.length)) length <<= 1;

    const std::string path = ResolveModulePath(module, ".", options.module_dirs);
    const std::vector<PinDescription> pins = ModuleLibrary::Load(path)->Pins();
    // An empty name takes the first sample pin in the wanted direction. A given name must match a
    // pin of that direction that carries samples, otherwise the error lists the choices.
    auto pick = [&](const std::string& name, bool output) -> std::string {
        if (!name.empty()) {
            const int32_t index = FindPinByName(pins, name);
            if (index < 0 || pins[static_cast<size_t>(index)].IsOutput() != output ||
                !pins[static_cast<size_t>(index)].IsSample()) {
                throw Error(module + ": no audio " + (output ? "output " : "input ") +
                            Quoted(name) + " (" + (output ? "outputs: " : "inputs: ") +
                            PinNames(pins, output) + ")");
            }
            return pins[static_cast<size_t>(index)].name;
        }
        for (const PinDescription& pin : pins) {
            if (pin.IsOutput() == output && pin.IsSample()) return pin.name;
        }
        throw Error(module + ": has no audio " + (output ? "output" : "input"));
    };
    const std::string input = pick(options.input_pin, false);
    const std::string output = pick(options.output_pin, true);
    for (const PatchInput& setting : settings) {
        // Compares pin indices rather than the text of the names. A setting whose name is not
        // found has a negative index, so it passes here and goes on into the patch.
        if (FindPinByName(pins, setting.pin) == FindPinByName(pins, input)) {
            throw Error((setting.origin.empty() ? module : setting.origin) + ": " + Quoted(input) +
                        " carries the impulse; measure through another input with --in");
        }
    }

    // The impulse comes after one block of silence, not at the very first sample: modules
    // treat the samples right after open apart (the ladder takes half of its first input,
    // contour's preroll fills its window first), and a response is the settled module's.
    const auto lead = static_cast<size_t>(std::max(options.block_size, 1));
    auto impulse = std::make_shared<std::vector<float>>(lead + length, 0.0f);
    (*impulse)[lead] = options.level;
    Patch patch;
    patch.name = "";
    patch.base_dir = ".";
    patch.sample_rate = options.sample_rate;
    patch.block_size = options.block_size;
    // Covers the lead as well as the response, so length samples remain once the lead is cut off.
    patch.length = Duration{static_cast<double>(lead + length), false};
    PatchModule node;
    node.name = "module";
    node.module = path;
    node.origin = module;
    node.inputs = settings;
    PatchInput feed;
    feed.pin = input;
    feed.source.kind = SourceKind::kBuffer;
    feed.source.samples = impulse;
    feed.origin = module + " input " + Quoted(input);
    node.inputs.push_back(feed);
    patch.nodes.push_back(node);
    PatchOutput sink;
    sink.from.push_back("module." + output);
    patch.sinks.push_back(sink);

    RenderOptions render;
    render.module_dirs = options.module_dirs;
    render.pin_meanings = options.pin_meanings;
    RenderResult result = RenderPatch(patch, render);
    ResponseCurve curve;
    const std::vector<float>& captured = result.captured.begin()->second;
    // Dropping the lead puts the impulse at index 0, which makes peak_delay a count of samples
    // after the impulse.
    curve.impulse_response.assign(captured.begin() + static_cast<std::ptrdiff_t>(lead),
                                  captured.end());
    curve.impulse_response.resize(length, 0.0f);
    // Compares absolute values, so a negative peak counts. Among equals the first wins, and an
    // all-zero response gives a delay of 0.
    const auto peak =
        std::max_element(curve.impulse_response.begin(), curve.impulse_response.end(),
                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    curve.peak_delay = static_cast<int32_t>(peak - curve.impulse_response.begin());

    // The spectrum of the real impulse response, bins 0 .. length / 2.
    std::vector<double> samples(length);
    for (size_t i = 0; i < length; ++i) {
        // Dividing by the level makes the curve a gain: an impulse of 0.5 that comes out as 0.5
        // becomes 1, which is 0 dB in every bin.
        samples[i] = curve.impulse_response[i] / static_cast<double>(options.level);
    }
    std::vector<fftw_complex> spectrum(length / 2 + 1);
    // FFTW_ESTIMATE leaves the arrays untouched while planning. Planners that measure overwrite
    // them, so with those samples would have to be filled after this call.
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), samples.data(),
                                                spectrum.data(), FFTW_ESTIMATE);
    if (plan == nullptr)
        throw Error("cannot plan an FFT of " + std::to_string(length) + " samples");
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    auto magnitude_at = [&](size_t bin) { return std::hypot(spectrum[bin][0], spectrum[bin][1]); };
    const double nyquist = options.sample_rate / 2.0;
    const double low = 10.0;
    // Stopping just short of Nyquist keeps bin below length / 2, so both neighbours used for
    // interpolation exist.
    const double high = nyquist * 0.995;
    // At least two points, or the division by points - 1 below would be by zero.
    const int32_t points = std::max(options.points, 2);
    for (int32_t k = 0; k < points; ++k) {
        const double frequency = low * std::pow(high / low, k / static_cast<double>(points - 1));
        // Usually falls between bins: 10 Hz at 48000 Hz with 1024 samples is bin 0.213, a mix of
        // 0.787 of bin 0 and 0.213 of bin 1.
        const double bin = frequency / options.sample_rate * static_cast<double>(length);
        const auto below = static_cast<size_t>(bin);
        const size_t above = std::min(below + 1, length / 2);
        const double t = bin - static_cast<double>(below);
        // Blends magnitudes, not complex values, since a delayed response turns the phase from bin
        // to bin and neighbours could partly cancel.
        const double magnitude = magnitude_at(below) * (1.0 - t) + magnitude_at(above) * t;
        curve.frequency_hz.push_back(frequency);
        // The floor keeps log10 away from zero, so silence reads as -240 dB.
        curve.magnitude_db.push_back(20.0 * std::log10(std::max(magnitude, 1e-12)));
    }
    return curve;
}

}  // namespace vxhost
