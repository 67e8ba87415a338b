// Drives the real contour.so through the host library with per-sample input signals and
// time-stamped setting changes, checking the validator habits on every block: every output
// sample written (marker NaN), inputs left unchanged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ModuleTest.h"

namespace contour_test {

constexpr int32_t kIn = 0;
constexpr int32_t kDenoise = 1;
constexpr int32_t kWidth = 2;
constexpr int32_t kNopump = 3;
constexpr int32_t kOutput = 4;
constexpr int32_t kPreroll = 5;
constexpr int32_t kMath = 6;
constexpr int32_t kMode = 7;

// Width and Nopump pins read volts as milliseconds: the pin sample for `ms` milliseconds.
inline float MsPin(double ms) { return static_cast<float>(ms / 10.0); }

inline std::shared_ptr<vxhost::ModuleLibrary> Library() {
    static std::shared_ptr<vxhost::ModuleLibrary> library = vxtest::LoadModule("contour");
    return library;
}

struct Change {
    int64_t at;   // sample index from open
    int32_t pin;  // kMath, kMode (or a further pin sharing their field)
    int32_t value;
};

// Inputs as pin samples, one per processed sample. Defaults are the pins' defaults.
struct Scenario {
    float sample_rate = 44100.0f;
    std::vector<float> in, denoise, width, nopump;
    std::vector<Change> changes;
    int32_t math = 0;
    int32_t mode = 0;
    std::optional<int32_t> pin_count;

    static Scenario Make(size_t n, float sample_rate = 44100.0f) {
        Scenario s;
        s.sample_rate = sample_rate;
        s.in.assign(n, 0.0f);
        s.denoise.assign(n, 0.001f);
        s.width.assign(n, MsPin(1.0));
        s.nopump.assign(n, MsPin(100.0));
        return s;
    }
    size_t Size() const { return in.size(); }
    // Denoise below any measure, so that Output carries the measure itself (after the leading
    // edge of the first window).
    Scenario& GateAlwaysOpen() {
        std::fill(denoise.begin(), denoise.end(), -1.0f);
        return *this;
    }
};

struct Outputs {
    std::vector<float> output;
    std::vector<float> preroll;
};

// Block sizes: called with the number of samples left, answers the next block's size.
using BlockPlan = std::function<int32_t(int32_t remaining)>;

inline BlockPlan Blocks(int32_t size) {
    return [size](int32_t remaining) { return std::min(size, remaining); };
}

// Runs the scenario from open; `hook` (if any) runs before each block with the instance and
// the index of the block's first sample.
inline Outputs RunScenario(const Scenario& s, const BlockPlan& plan = Blocks(64),
                           const std::function<void(vxhost::Instance&, int64_t)>& hook = nullptr) {
    constexpr int32_t kMaxBlock = 512;
    vxhost::InstanceOptions options;
    options.sample_rate = s.sample_rate;
    options.block_size = kMaxBlock;
    options.output_fill = vxtest::MarkerNaN();
    options.pin_count = s.pin_count;
    vxhost::Instance instance(Library(), options);
    instance.SetInitialValue(kMath, s.math);
    instance.SetInitialValue(kMode, s.mode);
    instance.Open();

    Outputs out;
    out.output.reserve(s.Size());
    out.preroll.reserve(s.Size());
    std::vector<Change> changes = s.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.at < b.at; });
    size_t next_change = 0;
    const std::vector<float>* inputs[] = {&s.in, &s.denoise, &s.width, &s.nopump};
    int64_t done = 0;
    const auto total = static_cast<int64_t>(s.Size());
    while (done < total) {
        const int32_t frames = std::clamp(plan(static_cast<int32_t>(total - done)), 1, kMaxBlock);
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, total - done));
        if (hook) hook(instance, done);
        for (int32_t pin = 0; pin < 4; ++pin) {
            std::copy_n(inputs[pin]->begin() + done, n, instance.Buffer(pin));
        }
        while (next_change < changes.size() && changes[next_change].at < done + n) {
            const Change& c = changes[next_change++];
            instance.ChangePin(c.pin, STATUS_STEADY, c.value,
                               static_cast<uint32_t>(std::max<int64_t>(c.at - done, 0)));
        }
        instance.Process(n);
        for (int32_t pin = 0; pin < 4; ++pin) {
            for (int32_t i = 0; i < n; ++i) {
                const float expected = (*inputs[pin])[static_cast<size_t>(done + i)];
                const float seen = instance.Buffer(pin)[i];
                if (std::memcmp(&expected, &seen, sizeof seen) != 0) {
                    ADD_FAILURE() << "input pin " << pin << " changed at sample " << done + i;
                    return out;
                }
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const float o = instance.Buffer(kOutput)[i];
            const float p = instance.Buffer(kPreroll)[i];
            if (vxtest::IsMarker(o) || vxtest::IsMarker(p)) {
                ADD_FAILURE() << "output not written at sample " << done + i;
                return out;
            }
            out.output.push_back(o);
            out.preroll.push_back(p);
        }
        done += n;
    }
    return out;
}

// The window length W as the module shows it: W samples of fill phase on Preroll, which
// then repeats the input delayed by W - 1 samples. The scenario's input must be nonzero
// everywhere. Answers -1 if Preroll never starts.
inline int64_t ObservedWindow(const Scenario& s, const Outputs& out) {
    for (size_t i = 0; i < out.preroll.size(); ++i) {
        if (out.preroll[i] == 0.0f) continue;
        const auto w = static_cast<int64_t>(i);
        for (size_t j = i; j < out.preroll.size(); ++j) {
            if (out.preroll[j] != s.in[j - static_cast<size_t>(w) + 1]) return -2;
        }
        return w;
    }
    return -1;
}

}  // namespace contour_test
