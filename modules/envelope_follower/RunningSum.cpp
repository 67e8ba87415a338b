#include "RunningSum.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
void AddSquareToChainsInDouble(float* sums, int32_t count, float x) {
    const double term = SumTerm<true>(x);
    for (int32_t s = 0; s < count; s += RebuildChains::kLaneGroup) {
        Floats lanes;
        std::memcpy(&lanes, sums + s, sizeof lanes);
        const Doubles wide = __builtin_convertvector(lanes, Doubles) + term;
        lanes = __builtin_convertvector(wide, Floats);
        std::memcpy(sums + s, &lanes, sizeof lanes);
    }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The RMS chains add x * x in double and round the sum to 32 bits: two conversions per lane,
// which bound the chains' speed. A fused multiply-add in float, fma(x, x, sum), rounds the
// exact sum once; the double path rounds it to 53 bits first. The two differ only where that
// first rounding lands the sum on a halfway point between floats that the exact sum is not
// on, which needs an exact sum wider than 53 bits:
//  - a sum from x * x * 2^-28 to x * x * 2^4 is exact in double, so both agree;
//  - a larger sum could only be misled by a run of 28 equal bits inside the square's 48-bit
//    mantissa; two 24-bit mantissas square to such a run and neither misleads it at any
//    alignment (the lane tests enumerate them);
//  - a smaller sum is misled when the square is itself a halfway point (x with a short
//    mantissa, such as 1 + 2^-12, after a near silence), so those lanes take the double
//    path. A zero sum takes it too, which costs one lane group once per chain.
// Non-finite x goes the double path as a whole, so that NaNs come out as they always did.
//
// Eight lanes per group, as RebuildChains feeds them: one AVX register.
__attribute__((target("avx2,fma")))
void AddSquareFused(float* sums, int32_t count, float x) {
    static_assert(RebuildChains::kLaneGroup == 8);
    const double square = static_cast<double>(x) * static_cast<double>(x);
    // Twice the bound, rounded: at or above x * x * 2^-28 whichever way the rounding went.
    const __m256 fused_from = _mm256_set1_ps(static_cast<float>(square * 0x1p-27));
    const __m256 xs = _mm256_set1_ps(x);
    for (int32_t s = 0; s < count; s += RebuildChains::kLaneGroup) {
        float* lanes = sums + s;
        const __m256 group = _mm256_loadu_ps(lanes);
        if (_mm256_movemask_ps(_mm256_cmp_ps(group, fused_from, _CMP_LT_OQ)) == 0) [[likely]] {
            _mm256_storeu_ps(lanes, _mm256_fmadd_ps(xs, xs, group));
        } else {
            for (int32_t i = 0; i < RebuildChains::kLaneGroup; ++i) {
                lanes[i] = static_cast<float>(static_cast<double>(lanes[i]) + square);
            }
        }
    }
}

using SquareAdder = void (*)(float*, int32_t, float);

SquareAdder ChooseFusedSquareAdder() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return AddSquareFused;
    return nullptr;
}

// Chosen once when the module is loaded; the audio path only reads it.
const SquareAdder g_fused_square_adder = ChooseFusedSquareAdder();

}  // namespace

bool FusedSquaresAvailable() { return g_fused_square_adder != nullptr; }

void AddSquareToChains(float* sums, int32_t count, float x) {
    if (g_fused_square_adder != nullptr && std::isfinite(x)) [[likely]] {
        g_fused_square_adder(sums, count, x);
    } else {
        AddSquareToChainsInDouble(sums, count, x);
    }
}
#else
bool FusedSquaresAvailable() { return false; }

void AddSquareToChains(float* sums, int32_t count, float x) {
    AddSquareToChainsInDouble(sums, count, x);
}
#endif

}  // namespace contour
