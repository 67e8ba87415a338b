#include "RunningSum.h"

#include <cstring>

namespace contour {

namespace {

using Floats = float __attribute__((vector_size(RebuildChains::kLaneGroup * sizeof(float))));
using Doubles = double __attribute__((vector_size(RebuildChains::kLaneGroup * sizeof(double))));

}  // namespace

// One version of each loop per instruction set, picked by the CPU at load time (an ELF ifunc).
// Object formats without ifuncs (Windows DLLs) take the default version; every version adds
// lane by lane, so all give the same sums.
#if defined(__ELF__)
#define CONTOUR_LANE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define CONTOUR_LANE_CLONES
#endif

// Every lane is independent, so the loop is bound by throughput, not by the latency of the
// additions; AVX-512 takes eight doubles per instruction, AVX2 four, SSE2 two.
CONTOUR_LANE_CLONES
void AddMagnitudeToChains(float* sums, int32_t count, float term) {
    for (int32_t s = 0; s < count; s += RebuildChains::kLaneGroup) {
        Floats lanes;
        std::memcpy(&lanes, sums + s, sizeof lanes);
        lanes = lanes + term;
        std::memcpy(sums + s, &lanes, sizeof lanes);
    }
}

CONTOUR_LANE_CLONES
void AddSquareToChains(float* sums, int32_t count, double term) {
    for (int32_t s = 0; s < count; s += RebuildChains::kLaneGroup) {
        Floats lanes;
        std::memcpy(&lanes, sums + s, sizeof lanes);
        const Doubles wide = __builtin_convertvector(lanes, Doubles) + term;
        lanes = __builtin_convertvector(wide, Floats);
        std::memcpy(sums + s, &lanes, sizeof lanes);
    }
}

}  // namespace contour
