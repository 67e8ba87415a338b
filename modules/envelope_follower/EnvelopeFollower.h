// EnvelopeFollower: an envelope follower with noise gate. Over a sliding window it measures
// the input's peak, average absolute value or RMS; while that measure is above the Denoise
// threshold a gate is open, and Output carries the measure, a rectangle or a trapezoid.
// Preroll is the input delayed through the window, so that a patch can line the envelope up
// with the signal it describes.
#pragma once

#include <cstdint>

#include "NoiseGate.h"
#include "RunningSum.h"
#include "SlidingPeak.h"
#include "vx/VXModule_base.h"

class EnvelopeFollower : public VXModule_base {
public:
    // Pin indices, in the order GetPinInfo describes them.
    static constexpr int32_t kPinIn = 0;
    static constexpr int32_t kPinDenoise = 1;
    static constexpr int32_t kPinWidth = 2;
    static constexpr int32_t kPinNopump = 3;
    static constexpr int32_t kPinOutput = 4;
    static constexpr int32_t kPinPreroll = 5;
    static constexpr int32_t kPinMath = 6;
    static constexpr int32_t kPinMode = 7;

    // Width and Nopump are read in volts (sample x 10) and the volts taken as milliseconds.
    static constexpr double kVoltsPerUnit = 10.0;
    static constexpr float kSecondsPerMs = 0.001f;
    // Computed samples between full rebuilds of the running sum; bounds the rounding drift.
    static constexpr int32_t kRebuildInterval = 1000;
    static constexpr int32_t kMinWindow = 1;
    // The one-second bound on the window, capped so that window positions, edge steps and
    // the buffer size stay within 32-bit arithmetic at absurd sample rates.
    static constexpr int32_t kMaxWindow = 1 << 28;

    // Measure kinds (Math) and output shapes (Mode), as the per-sample code is specialised.
    enum Measure { kPeak = 0, kAverage = 1, kRms = 2 };
    using Shape = contour::NoiseGate::Shape;
    using enum contour::NoiseGate::Shape;

    EnvelopeFollower(HostCallback host, intptr_t host_data);
    ~EnvelopeFollower() override;

    void Open() override;
    void Close() override;
    bool GetPinInfo(int32_t index, PinInfo* info) override;
    bool GetModuleInfo(ModuleInfo* info) override;

    // The sample routine: measure, gate and Preroll for samples start .. start + count - 1.
    virtual void ProcessSamples(int32_t start, int32_t count);

    // Builds the window and the hold time for the two readings (milliseconds).
    void BuildWindow(float width_reading, float nopump_reading);

    static Measure MeasureOf(int16_t math) {
        return math == 0 ? kPeak : math == 1 ? kAverage : kRms;
    }
    static Shape ShapeOf(int16_t mode) {
        return mode == 0 ? kContinuous : mode == 2 ? kTrapezoid : kRectangle;
    }

private:
    template <Measure kMeasure, Shape kShape>
    void Run(int32_t start, int32_t count);

    bool NeedsBuild(float width_reading, float nopump_reading) const;
    // Makes room for a window of `width` samples (with its peak scratch); false when the
    // buffer cannot be had.
    bool Reserve(int32_t width);
    void ReleaseWindow();
    // Storage for the rebuild chains of windows up to `width` samples.
    void ReserveChains(int32_t width);

    // Pin fields (written by the host and the framework).
    float* m_in = nullptr;
    float* m_denoise = nullptr;
    float* m_width_ms = nullptr;
    float* m_nopump_ms = nullptr;
    float* m_output = nullptr;
    float* m_preroll = nullptr;
    int16_t m_mode = 0;
    int16_t m_math = 0;

    // Window and measure.
    int32_t m_width = kMinWindow;  // window length W in samples
    int32_t m_pos = 0;             // ring slot of the oldest sample, next to be overwritten
    int32_t m_fill = 0;            // samples taken since open, counting up to W
    int32_t m_since_rebuild = 0;   // computed samples since the last sum rebuild or rescan
    float m_sum = 0.0f;            // running sum of |x| (average) or x*x (RMS) over the window
    bool m_sum_valid = false;
    contour::SlidingPeak m_sliding_peak;
    contour::NoiseGate m_gate;
    float m_last_width = 0.0f;  // readings the window was last built for
    float m_last_nopump = 0.0f;
    float* m_window = nullptr;  // ring of W input samples

    // Storage behind the window.
    float* m_storage = nullptr;  // owned: capacity window slots, then capacity maxima
    int32_t m_capacity = 0;
    int16_t m_sum_measure = kPeak;  // what m_sum was kept as during the last run
    // The coming rebuilds of the running sum, summed ahead (storage had with the window's).
    contour::RebuildChains m_chains;
    float* m_chain_sums = nullptr;       // owned
    uint32_t* m_chain_starts = nullptr;  // owned
    float m_fallback[2] = {0.0f, 0.0f};  // one-sample window (and its maximum) when the
                                         // buffer cannot be allocated
};
