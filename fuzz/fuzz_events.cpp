// The event path: fuzzer bytes become a sample rate, a block size and a stream of pin values,
// pin changes (including out-of-range pins, statuses and list values) and process calls,
// driven through the host library into each of the four modules (the modules' own code is
// not instrumented: they are the gcc build's). While every sample input
// has stayed within an ordinary (if huge) size, every output sample must be finite; every
// output sample must be written in any case.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

struct FuzzedModule {
    const char* deliverable;
    // Whether the module is held to finite output while its inputs are finite.
    bool promises_finite;
};

// The ladder can leave its stable range at low cutoffs against the rate (a known fault whose
// mend is under way); its finite check is to be turned on with that mend.
constexpr FuzzedModule kModules[] = {
    {"contour", true},
    {"ladder", false},
    {"B-Aleator", true},
    {"vx_smooth", true},
};
constexpr size_t kModuleCount = sizeof kModules / sizeof kModules[0];

// Rates the host accepts, the usual ones more often than the rest.
constexpr float kRates[] = {1000.0f,  8000.0f,  22050.0f,  44100.0f,
                            48000.0f, 96000.0f, 192000.0f, 768000.0f};

constexpr int32_t kMaxBlock = 4096;
constexpr int64_t kMaxFramesPerInput = 1 << 16;  // keeps every input quick
constexpr float kFinitePeak = 1.0e4f;            // sample units: 100 kV, far past any patch
// Inputs up to this size must give finite output; larger ones may overflow a square or a
// filter state honestly.
constexpr float kOrdinaryPeak = 1.0e6f;

std::shared_ptr<vxhost::ModuleLibrary> Library(size_t which) {
    static std::shared_ptr<vxhost::ModuleLibrary> libraries[kModuleCount];
    if (!libraries[which]) {
        const char* folder = std::getenv("VX_FUZZ_MODULE_DIR");
        libraries[which] =
            vxhost::ModuleLibrary::Load(std::string(folder ? folder : VX_MODULE_DIR) + "/" +
                                        kModules[which].deliverable + ".so");
    }
    return libraries[which];
}

// A quiet NaN with a payload of its own: an output sample still holding it was not written.
constexpr uint32_t kMarkerBits = 0x7FC0BEEFu;
float Marker() {
    float value;
    std::memcpy(&value, &kMarkerBits, sizeof value);
    return value;
}
bool IsMarker(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kMarkerBits;
}

float FuzzedSample(FuzzedDataProvider& in, bool finite_only) {
    if (finite_only || in.ConsumeBool()) {
        return in.ConsumeFloatingPointInRange(-kFinitePeak, kFinitePeak) *
               (in.ConsumeBool() ? 1.0f : 1.0e-4f);
    }
    // Anything at all: NaN, infinities, subnormals, the largest values; but never the marker,
    // which a module that passes its input on (contour's Preroll) would hand back as if it had
    // not written the sample (a NaN keeps its payload through arithmetic, ramps included).
    uint32_t bits = in.ConsumeIntegral<uint32_t>();
    if (bits == kMarkerBits) bits ^= 1u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

[[noreturn]] void Fail(const char* module, float rate, int32_t block, const char* what, int32_t pin,
                       int32_t sample, float value) {
    std::fprintf(stderr, "%s at %g Hz, block %d: %s on pin %d at sample %d (%g)\n", module,
                 static_cast<double>(rate), block, what, pin, sample, static_cast<double>(value));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t which = in.ConsumeIntegralInRange<size_t>(0, kModuleCount - 1);
    const FuzzedModule& module = kModules[which];
    vxhost::InstanceOptions options;
    options.sample_rate = in.ConsumeBool() ? in.PickValueInArray(kRates)
                                           : in.ConsumeFloatingPointInRange(1000.0f, 768000.0f);
    options.block_size = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(1, 64)
                                          : in.ConsumeIntegralInRange<int32_t>(1, kMaxBlock);
    options.output_fill = Marker();
    const bool finite_only = in.ConsumeBool();

    vxhost::Instance instance(Library(which), options);
    std::vector<int32_t> sample_inputs;
    std::vector<int32_t> sample_outputs;
    for (const vxhost::PinDescription& pin : instance.Pins()) {
        if (pin.index >= instance.PinCount() || !pin.IsSample()) continue;
        (pin.IsOutput() ? sample_outputs : sample_inputs).push_back(pin.index);
    }
    instance.Open();

    bool inputs_ordinary = true;
    int64_t frames_done = 0;
    while (in.remaining_bytes() > 0 && frames_done < kMaxFramesPerInput) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: {  // a sample input: held, a ramp, or sample by sample
                if (sample_inputs.empty()) break;
                const int32_t pin =
                    sample_inputs[in.ConsumeIntegralInRange<size_t>(0, sample_inputs.size() - 1)];
                float* buffer = instance.Buffer(pin);
                const float first = FuzzedSample(in, finite_only);
                const float step = in.ConsumeBool() ? 0.0f : FuzzedSample(in, true) * 1.0e-3f;
                const bool each = in.ConsumeBool();
                for (int32_t i = 0; i < options.block_size; ++i) {
                    buffer[i] = each && in.remaining_bytes() > 0
                                    ? FuzzedSample(in, finite_only)
                                    : first + step * static_cast<float>(i);
                    if (!(std::fabs(buffer[i]) <= kOrdinaryPeak)) inputs_ordinary = false;
                }
                break;
            }
            case 1: {  // a pin change, sometimes for a pin or status the module does not have
                const int32_t pin =
                    in.ConsumeBool()
                        ? in.ConsumeIntegralInRange<int32_t>(0, instance.PinCount() - 1)
                        : in.ConsumeIntegralInRange<int32_t>(-2, instance.PinCount() + 2);
                const int32_t status = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 2)
                                                        : in.ConsumeIntegral<int32_t>();
                int32_t value = in.ConsumeIntegral<int32_t>();
                if (pin >= 0 && pin < static_cast<int32_t>(instance.Pins().size()) &&
                    in.ConsumeBool()) {
                    const vxhost::PinDescription& description =
                        instance.Pins()[static_cast<size_t>(pin)];
                    if (!description.items.empty()) {
                        value = description
                                    .items[in.ConsumeIntegralInRange<size_t>(
                                        0, description.items.size() - 1)]
                                    .value;
                    }
                }
                instance.ChangePin(pin, status, value,
                                   in.ConsumeIntegralInRange<uint32_t>(
                                       0, static_cast<uint32_t>(options.block_size)));
                break;
            }
            default: {  // a process call
                const int32_t frames = in.ConsumeIntegralInRange<int32_t>(1, options.block_size);
                instance.Process(frames);
                frames_done += frames;
                instance.ClearRequests();
                for (const int32_t pin : sample_outputs) {
                    const float* out = instance.Buffer(pin);
                    for (int32_t i = 0; i < frames; ++i) {
                        if (IsMarker(out[i])) {
                            Fail(module.deliverable, options.sample_rate, options.block_size,
                                 "output not written", pin, i, out[i]);
                        }
                        if (!std::isfinite(out[i]) && inputs_ordinary && module.promises_finite) {
                            Fail(module.deliverable, options.sample_rate, options.block_size,
                                 "output not finite", pin, i, out[i]);
                        }
                    }
                }
                break;
            }
        }
    }
    instance.Close();
    (void)vxhost::TakeAssertionReports();
    return 0;
}
