#include "RunningSum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace contour {

namespace {

constexpr int32_t kGroup = RebuildChains::kLaneGroup;
using Floats = float __attribute__((vector_size(kGroup * sizeof(float))));
using Doubles = double __attribute__((vector_size(kGroup * sizeof(double))));

// Up to this many lane groups take a batch of terms together, so that their additions, each
// waiting on the one before in its own lane, overlap. The loops over the groups are unrolled
// by pragma: left as loops, the compiler keeps the groups in memory, and each term then waits
// on a store and a load per group.
constexpr int32_t kGroupsAtOnce = 8;

// kGroups lane groups from `sums` take |x| for each x of the batch, held in registers.
template <int kGroups>
[[gnu::always_inline]] inline void AddMagnitudesGroups(float* sums, const float* xs, int32_t n) {
    Floats lanes[kGroups];
    std::memcpy(lanes, sums, sizeof lanes);
    for (int32_t t = 0; t < n; ++t) {
        const float term = std::fabs(xs[t]);
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) lanes[g] = lanes[g] + term;
    }
    std::memcpy(sums, lanes, sizeof lanes);
}

template <int... kGroups>
[[gnu::always_inline]] inline void AddMagnitudesBlock(int groups, float* sums, const float* xs,
                                                      int32_t n,
                                                      std::integer_sequence<int, kGroups...>) {
    ((groups == kGroups + 1 ? AddMagnitudesGroups<kGroups + 1>(sums, xs, n) : void()), ...);
}

}  // namespace

// One version of each loop per instruction set, picked by the CPU at load time (an ELF ifunc).
// Object formats without ifuncs (Windows DLLs) take the default version; every version adds
// lane by lane, so all give the same sums.
#if defined(__ELF__)
#define CONTOUR_LANE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define CONTOUR_LANE_CLONES
#endif

// Every lane is independent, so the loops are bound by throughput, not by the latency of the
// additions; AVX-512 takes eight doubles per instruction, AVX2 four, SSE2 two.
CONTOUR_LANE_CLONES
void AddMagnitudesToChains(float* sums, int32_t count, const float* xs, int32_t n) {
    for (int32_t s = 0; s < count; s += kGroup * kGroupsAtOnce) {
        const int groups = std::min<int32_t>(kGroupsAtOnce, (count - s) / kGroup);
        AddMagnitudesBlock(groups, sums + s, xs, n,
                           std::make_integer_sequence<int, kGroupsAtOnce>());
    }
}

CONTOUR_LANE_CLONES
void AddSquaresToChainsInDouble(float* sums, int32_t count, const float* xs, int32_t n) {
    for (int32_t s = 0; s < count; s += kGroup) {
        Floats lanes;
        std::memcpy(&lanes, sums + s, sizeof lanes);
        for (int32_t t = 0; t < n; ++t) {
            const Doubles wide = __builtin_convertvector(lanes, Doubles) + SumTerm<true>(xs[t]);
            lanes = __builtin_convertvector(wide, Floats);
        }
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
// Sums only grow while they take a batch, so a lane group at or above the bound for the
// largest square of the batch when the batch starts stays so throughout. A batch with a
// non-finite x goes the double path as a whole, so that NaNs come out as they always did.
#define CONTOUR_FUSED __attribute__((target("avx2,fma")))

// One lane group plus x * x, in double rounded to float.
CONTOUR_FUSED inline __m256 AddSquareInDouble(__m256 lanes, double square) {
    const __m256d wide = _mm256_set1_pd(square);
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(lanes)), wide);
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(lanes, 1)), wide);
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

// kGroups lane groups from `sums` take the batch, held in registers. `fused_from` is the bound
// for the batch's largest square; groups below it take each term as the double path would.
template <int kGroups>
CONTOUR_FUSED inline void AddSquaresFusedGroups(float* sums, const float* xs, int32_t n,
                                                __m256 fused_from) {
    __m256 lanes[kGroups];
    int below = 0;
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
        lanes[g] = _mm256_loadu_ps(sums + g * kGroup);
        below |= _mm256_movemask_ps(_mm256_cmp_ps(lanes[g], fused_from, _CMP_LT_OQ));
    }
    if (below == 0) [[likely]] {
        for (int32_t t = 0; t < n; ++t) {
            const __m256 x = _mm256_set1_ps(xs[t]);
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) lanes[g] = _mm256_fmadd_ps(x, x, lanes[g]);
        }
    } else {
        for (int32_t t = 0; t < n; ++t) {
            const double square = SumTerm<true>(xs[t]);
            const __m256 x = _mm256_set1_ps(xs[t]);
            const __m256 term_from = _mm256_set1_ps(static_cast<float>(square * 0x1p-27));
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) {
                if (_mm256_movemask_ps(_mm256_cmp_ps(lanes[g], term_from, _CMP_LT_OQ)) == 0) {
                    lanes[g] = _mm256_fmadd_ps(x, x, lanes[g]);
                } else {
                    lanes[g] = AddSquareInDouble(lanes[g], square);
                }
            }
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) _mm256_storeu_ps(sums + g * kGroup, lanes[g]);
}

template <int... kGroups>
CONTOUR_FUSED inline void AddSquaresFusedBlock(int groups, float* sums, const float* xs, int32_t n,
                                               __m256 fused_from,
                                               std::integer_sequence<int, kGroups...>) {
    ((groups == kGroups + 1 ? AddSquaresFusedGroups<kGroups + 1>(sums, xs, n, fused_from) : void()),
     ...);
}

CONTOUR_FUSED
void AddSquaresFused(float* sums, int32_t count, const float* xs, int32_t n) {
    double largest = 0.0;
    bool finite = true;
    for (int32_t t = 0; t < n; ++t) {
        finite = finite && std::isfinite(xs[t]);
        largest = std::max(largest, SumTerm<true>(xs[t]));
    }
    if (!finite) return AddSquaresToChainsInDouble(sums, count, xs, n);
    // Twice the bound, rounded: at or above x * x * 2^-28 whichever way the rounding went.
    const __m256 fused_from = _mm256_set1_ps(static_cast<float>(largest * 0x1p-27));
    for (int32_t s = 0; s < count; s += kGroup * kGroupsAtOnce) {
        const int groups = std::min<int32_t>(kGroupsAtOnce, (count - s) / kGroup);
        AddSquaresFusedBlock(groups, sums + s, xs, n, fused_from,
                             std::make_integer_sequence<int, kGroupsAtOnce>());
    }
}

using SquareAdder = void (*)(float*, int32_t, const float*, int32_t);

SquareAdder ChooseFusedSquareAdder() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return AddSquaresFused;
    return nullptr;
}

// Chosen once when the module is loaded; the audio path only reads it.
const SquareAdder g_fused_square_adder = ChooseFusedSquareAdder();

}  // namespace

bool FusedSquaresAvailable() { return g_fused_square_adder != nullptr; }

void AddSquaresToChains(float* sums, int32_t count, const float* xs, int32_t n) {
    if (g_fused_square_adder != nullptr) [[likely]] {
        g_fused_square_adder(sums, count, xs, n);
    } else {
        AddSquaresToChainsInDouble(sums, count, xs, n);
    }
}
#else
bool FusedSquaresAvailable() { return false; }

void AddSquaresToChains(float* sums, int32_t count, const float* xs, int32_t n) {
    AddSquaresToChainsInDouble(sums, count, xs, n);
}
#endif

}  // namespace contour
