// Every module of this build against the same module of another build, side by side: what a
// change of compiler flags is worth, and whether it keeps the bits.
//
//     VX_BENCH_OTHER_MODULES=<the other build's modules folder> builds_bench
//
// For each module of this build that the other folder has too, at blocks of 64, 256 and 1024:
// both opened through the host library with the same settings (every pin at its default, the
// first input fed noise, a random source's shared generator seeded alike), their outputs
// compared bit for bit over a second of blocks, then timed in alternating chunks within one
// loop, so that both meet the same load on a shared machine. Prints each one's ns per sample
// and this build over the other (the median of the chunks' ratios); a module whose outputs
// differ is reported as an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "vxhost/GeneratorSeed.h"
#include "vxhost/Host.h"

namespace {

constexpr float kRate = 48000.0f;

std::string OtherFolder() {
    const char* folder = std::getenv("VX_BENCH_OTHER_MODULES");
    return folder != nullptr ? folder : "";
}

// One module of one build, opened and fed.
class Side {
public:
    Side(const std::string& path, int32_t block) {
        m_library = vxhost::ModuleLibrary::Load(path);
        vxhost::SeedSharedGenerator(m_library, kRate, 1);
        m_instance = std::make_unique<vxhost::Instance>(
            m_library, vxhost::InstanceOptions{kRate, block, std::nullopt, 0, std::nullopt});
        for (const vxhost::PinDescription& pin : m_library->Pins()) {
            if (pin.IsOutput()) {
                if (pin.IsSample()) m_outputs.push_back(pin.index);
            } else if (pin.IsSample() && m_fed < 0) {
                m_fed = pin.index;
                m_instance->SetInitialStatus(pin.index, STATUS_STREAMING);
            }
        }
        m_instance->Open();
        if (m_fed >= 0) {
            const std::vector<float> noise = vxbench::Noise(static_cast<size_t>(block));
            std::copy(noise.begin(), noise.end(), m_instance->Buffer(m_fed));
        }
        m_instance->ClearRequests();
    }

    void Process(int32_t frames) {
        m_instance->Process(frames);
        m_instance->ClearRequests();
    }

    bool SameOutput(Side& other, int32_t frames) {
        for (int32_t pin : m_outputs) {
            if (std::memcmp(m_instance->Buffer(pin), other.m_instance->Buffer(pin),
                            sizeof(float) * static_cast<size_t>(frames)) != 0) {
                return false;
            }
        }
        return true;
    }

private:
    std::shared_ptr<vxhost::ModuleLibrary> m_library;
    std::unique_ptr<vxhost::Instance> m_instance;
    std::vector<int32_t> m_outputs;
    int32_t m_fed = -1;
};

void BM_ThisOverOther(benchmark::State& state, const std::string& name) {
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<Side> mine;
    std::unique_ptr<Side> other;
    try {
        mine = std::make_unique<Side>(std::string(VX_MODULE_DIR) + "/" + name, block);
        other = std::make_unique<Side>(OtherFolder() + "/" + name, block);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (int32_t done = 0; done < static_cast<int32_t>(kRate); done += block) {
        mine->Process(block);
        other->Process(block);
        if (!mine->SameOutput(*other, block)) {
            state.SkipWithError(
                ("the two builds' outputs differ at sample " + std::to_string(done)).c_str());
            return;
        }
    }
    // Short chunks, each pair in turn order, and the median of the pairs' ratios: a chunk that
    // other work on the machine interrupted spoils one pair, not the figure.
    const int32_t chunk = std::max(1, 16384 / block);
    double mine_seconds = 0.0;
    double other_seconds = 0.0;
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    auto time_chunk = [chunk, block](Side& side) {
        const auto start = Clock::now();
        for (int32_t i = 0; i < chunk; ++i) side.Process(block);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        const bool mine_first = ratios.size() % 2 == 0;
        const double first = time_chunk(mine_first ? *mine : *other);
        const double second = time_chunk(mine_first ? *other : *mine);
        const double mine_time = mine_first ? first : second;
        const double other_time = mine_first ? second : first;
        mine_seconds += mine_time;
        other_seconds += other_time;
        ratios.push_back(mine_time / other_time);
    }
    const double samples = static_cast<double>(state.iterations()) * chunk * block;
    state.counters["this_ns"] = mine_seconds / samples * 1e9;
    state.counters["other_ns"] = other_seconds / samples * 1e9;
    state.counters["this/other"] = vxbench::Median(ratios);
}

const bool kRegistered = [] {
    const std::string other = OtherFolder();
    if (other.empty()) return false;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(VX_MODULE_DIR, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".so" || path.stem().string().starts_with("test_")) continue;
        if (!std::filesystem::exists(other + "/" + path.filename().string())) continue;
        names.push_back(path.filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        benchmark::RegisterBenchmark(
            ("BM_ThisOverOther/" + std::filesystem::path(name).stem().string()).c_str(),
            [name](benchmark::State& state) { BM_ThisOverOther(state, name); })
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024)
            ->MinTime(0.3);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    if (OtherFolder().empty()) {
        std::fprintf(stderr,
                     "builds_bench: set VX_BENCH_OTHER_MODULES to the other build's modules "
                     "folder\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
