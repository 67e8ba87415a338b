// Module ("B-Aleator"): a source of random values. At open it fills a table of 65536 values
// from the shared generator, then plays the table back as continuous noise, as one held value
// per gate, or as noise switched by the gate, as the Mode pin chooses. Every pin change
// re-seeds the generator from the sample clock and moves the read position.
#pragma once

#include <cstdint>

#include "vx/VXModule_base.h"

class Module : public VXModule_base {
public:
    static constexpr int32_t kPinGate = 0;
    static constexpr int32_t kPinOut = 1;
    static constexpr int32_t kPinMode = 2;

    // Mode item values.
    static constexpr uint16_t kModeContinuous = 0;
    static constexpr uint16_t kModeGated = 1;
    static constexpr uint16_t kModeMixed = 2;

    // A 16-bit read index covers the table exactly and wraps from its end to its start.
    static constexpr int32_t kNoiseSize = 65536;

    Module(HostCallback host, intptr_t host_data);
    ~Module() override;

    void Open() override;
    void OnPinChange(VXPin* pin) override;
    bool GetPinInfo(int32_t index, PinInfo* info) override;

    // Process functions, one per Mode; each writes "Out" from start to start + count - 1.
    void ProcessContinuous(int32_t start, int32_t count);
    void ProcessGated(int32_t start, int32_t count);
    void ProcessMixed(int32_t start, int32_t count);

    // The table value for a draw of 0 .. 32767: -0.5 to +0.5 (plus and minus 5 V).
    static float NoiseValue(int32_t draw);

private:
    enum class Playback { kContinuous, kGated, kMixed };
    template <Playback kPlayback>
    void Play(int32_t start, int32_t count);

    void FillNoiseTable();
    void PlaceReadIndex();

    float* m_gate = nullptr;
    float* m_out = nullptr;
    uint32_t m_mode = 0;  // the host writes the 16-bit item value into the low half
    float m_noise[kNoiseSize] = {};
    uint16_t m_read_index = 0;
};
