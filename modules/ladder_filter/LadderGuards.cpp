// The overload attenuation and the output ceiling that follow every run (LadderGuards.h).
#include "LadderGuards.h"

#include <cstring>

#include "LadderFilter.h"

namespace ladder {
namespace {

// Overload attenuation by countdown value: down over six runs, hold, back up over six runs.
float OverloadFactor(int32_t countdown) {
    switch (countdown) {
        case 128:
            return 0.9f;
        case 127:
            return 0.8f;
        case 126:
            return 0.7f;
        case 125:
            return 0.6f;
        case 124:
            return 0.5f;
        case 123:
            return 0.4f;
        case 6:
            return 0.4f;
        case 5:
            return 0.5f;
        case 4:
            return 0.6f;
        case 3:
            return 0.7f;
        case 2:
            return 0.8f;
        case 1:
            return 0.9f;
        default:
            return 0.3f;
    }
}

// Clamp over a run, four samples at a time.
void HoldWithin(float* samples, int32_t count, float limit) {
    using Floats = float __attribute__((vector_size(16)));
    const Floats high = {limit, limit, limit, limit};
    const Floats low = -high;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats v;
        std::memcpy(&v, samples + i, sizeof v);
        v = v < low ? low : v;
        v = v > high ? high : v;
        std::memcpy(samples + i, &v, sizeof v);
    }
    for (; i < count; ++i) samples[i] = Clamp(samples[i], limit);
}

}  // namespace
}  // namespace ladder

void LadderFilter::FinishRun(float* out, int32_t count) {
    // Overload guard: only the run's first sample is tested, and only for positive excess.
    if (out[0] > 2.0f) {
        if (m_overload_count == 0) {
            m_overload_count = 128;
        } else if (m_overload_count < 64) {
            m_overload_count = 64;
        }
    }
    if (m_overload_count != 0) {
        const float factor = ladder::OverloadFactor(m_overload_count);
        for (int32_t i = 0; i < count; ++i) out[i] *= factor;
        --m_overload_count;
    }
    ladder::HoldWithin(out, count, ladder::kOutputCeiling);
}
