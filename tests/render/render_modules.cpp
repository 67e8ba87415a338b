// Renders each module named on the command line through the host library with fixed inputs
// and writes every output sample to <out folder>/<module>.f32 (32-bit floats, little-endian,
// output pins of each block one after another). Built for Linux and for Windows:
// scripts/test-windows.sh runs both renders and requires the files to be identical byte for byte.
//
// The inputs are made without the math library (a triangle per pin plus integer noise), so
// both builds feed the modules the same bits. List settings step through their items at
// staggered times and the block sizes vary, so most of each module's process functions run.
// B-Aleator seeds its generator from the clock at open, but every pin change re-seeds it from
// the sample clock, and the host delivers the initial pin values at open: what it plays does
// not depend on when it runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace {

constexpr int64_t kSamples = 96000;
constexpr int32_t kMaxBlock = 256;

// A 32-bit linear congruential generator: the same numbers on every platform.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state;
    }
    // Uniform in [-1, 1).
    float Bipolar() { return static_cast<float>(static_cast<int32_t>(Next()) / 2147483648.0); }

private:
    uint32_t m_state;
};

// A triangle from -1 to 1 with the given period in samples.
float Triangle(int64_t n, int64_t period) {
    const double phase = static_cast<double>(n % period) / static_cast<double>(period);
    return static_cast<float>(phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
}

std::vector<float> Render(const std::string& path) {
    vxhost::InstanceOptions options;
    options.sample_rate = 48000.0f;
    options.block_size = kMaxBlock;
    options.output_fill = 0.0f;
    vxhost::Instance instance(vxhost::ModuleLibrary::Load(path), options);
    const std::vector<vxhost::PinDescription> pins = instance.Pins();
    for (const vxhost::PinDescription& pin : pins) {
        if (!pin.IsOutput() && pin.IsSample())
            instance.SetInitialStatus(pin.index, STATUS_STREAMING);
    }
    instance.Open();

    Noise noise(12345u);
    Noise blocks(777u);
    std::vector<float> rendered;
    int64_t done = 0;
    while (done < kSamples) {
        const auto frames =
            static_cast<int32_t>(std::min<int64_t>(1 + blocks.Next() % kMaxBlock, kSamples - done));
        int32_t list_rank = 0;
        for (const vxhost::PinDescription& pin : pins) {
            if (pin.IsOutput()) continue;
            if (pin.IsSample()) {
                // Around the default: audio-like inputs (default 0) swing widely, controls
                // move about their default.
                const float base = pin.DefaultSample();
                const float swing = base == 0.0f ? 0.5f : 0.3f;
                const int64_t period = 997 + 1500 * pin.index;
                float* buffer = instance.Buffer(pin.index);
                for (int32_t i = 0; i < frames; ++i) {
                    buffer[i] = base + swing * Triangle(done + i, period) + 0.05f * noise.Bipolar();
                }
            } else if (pin.IsList() && !pin.items.empty()) {
                // Each list pin steps to its next item every period samples, at an offset
                // inside the block where the step falls.
                const int64_t period = 1733 + 2311 * list_rank++;
                const int64_t next = (done / period + 1) * period;
                if (next < done + frames) {
                    const auto item = static_cast<size_t>(next / period) % pin.items.size();
                    instance.ChangePin(pin.index, STATUS_STEADY, pin.items[item].value,
                                       static_cast<uint32_t>(next - done));
                }
            }
        }
        instance.Process(frames);
        for (const vxhost::PinDescription& pin : pins) {
            if (pin.IsOutput() && pin.IsSample()) {
                const float* buffer = instance.Buffer(pin.index);
                rendered.insert(rendered.end(), buffer, buffer + frames);
            }
        }
        done += frames;
    }
    instance.Close();
    return rendered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <module folder> <module suffix> <out folder> <module>...\n",
                     argv[0]);
        return 2;
    }
    const std::string module_dir = argv[1], suffix = argv[2], out_dir = argv[3];
    try {
        for (int arg = 4; arg < argc; ++arg) {
            const std::string module = argv[arg];
            const std::vector<float> samples = Render(module_dir + "/" + module + suffix);
            const std::string out = out_dir + "/" + module + ".f32";
            FILE* file = std::fopen(out.c_str(), "wb");
            if (file == nullptr ||
                std::fwrite(samples.data(), sizeof(float), samples.size(), file) !=
                    samples.size() ||
                std::fclose(file) != 0) {
                std::fprintf(stderr, "cannot write %s\n", out.c_str());
                return 1;
            }
            std::printf("%s: %zu samples\n", module.c_str(), samples.size());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
