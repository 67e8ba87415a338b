// The vx_smooth process call, per sample, at two block sizes and two rates.
//
// The smoother asks the host whether its rate pin is connected on every run, and the host
// library answers only inside its own calls; so this drives the real library through a minimal
// host of its own that answers "connected", and times the bare process entry.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vx/vx_abi.h"

namespace {

constexpr int32_t kMaxBlock = 1024;

intptr_t BenchHost(ModuleDescriptor*, int32_t opcode, int32_t, int32_t, void*, float) {
    return opcode == HOST_PIN_CONNECTED ? 1 : 0;
}

class SmootherUnderTest {
public:
    SmootherUnderTest(float sample_rate, float rate_sample)
        : m_input(kMaxBlock), m_rate(kMaxBlock, rate_sample), m_output(kMaxBlock) {
        const std::string path = std::string(VX_MODULE_DIR) + "/vx_smooth.so";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) throw std::runtime_error("cannot load " + path);
        auto main_entry = reinterpret_cast<SingleMainEntry>(dlsym(m_handle, VX_EXPORT_SINGLE_MAIN));
        m_descriptor = main_entry(&BenchHost);
        auto* d = reinterpret_cast<ModuleDescriptorSingle*>(m_descriptor);
        m_dispatcher = d->dispatcher;
        m_process = d->process_entry;
        m_dispatcher(m_descriptor, DISPATCH_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
        float* buffers[] = {m_input.data(), m_rate.data(), m_output.data()};
        for (int32_t pin = 0; pin < 3; ++pin) {
            PinInfo info;
            std::memset(&info, 0, sizeof info);
            m_dispatcher(m_descriptor, DISPATCH_PIN_INFO, pin, 0, &info, 0.0f);
            *static_cast<float**>(info.variable) = buffers[pin];
        }
        m_dispatcher(m_descriptor, DISPATCH_OPEN, 0, 0, nullptr, 0.0f);
        // A stepped input with a little noise on it, the kind of signal a smoother gets.
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        for (int32_t i = 0; i < kMaxBlock; ++i) {
            m_input[static_cast<size_t>(i)] =
                static_cast<float>((i / 100) % 4) * 0.2f + noise(generator);
        }
    }
    ~SmootherUnderTest() {
        m_dispatcher(m_descriptor, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
        dlclose(m_handle);
    }

    void Process(int32_t count) { m_process(m_descriptor, 0, count); }
    const float* Output() const { return m_output.data(); }

private:
    void* m_handle = nullptr;
    ModuleDescriptor* m_descriptor = nullptr;
    DispatcherEntry m_dispatcher = nullptr;
    SingleProcessEntry m_process = nullptr;
    std::vector<float> m_input;
    std::vector<float> m_rate;
    std::vector<float> m_output;
};

// Arguments: block size, Smooth Rate in volts.
void BM_SmootherProcess(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const auto volts = static_cast<float>(state.range(1));
    SmootherUnderTest smoother(44100.0f, volts / 10.0f);
    for (auto _ : state) {
        smoother.Process(block);
        benchmark::DoNotOptimize(smoother.Output());
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(block),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SmootherProcess)
    ->ArgNames({"block", "volts"})
    ->Args({32, 1})
    ->Args({32, 5})
    ->Args({1024, 1})
    ->Args({1024, 5});

}  // namespace

BENCHMARK_MAIN();
