// The RMS rebuild chains add x * x to every lane, a batch of x at a time; on machines with
// fused multiply-adds most lanes take the fused path, and every lane must come out as the
// double path computes it, bit for bit, since a rebuild only reads its chain.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "RunningSum.h"
#include "vx/VXDenormalGuard.h"

namespace {

using contour::AddSquaresToChains;
using contour::AddSquaresToChainsInDouble;
using contour::RebuildChains;

constexpr int32_t kGroup = RebuildChains::kLaneGroup;

// Lanes gathered a group at a time, each group run through both paths with one x.
class LaneCheck {
public:
    // Returns the number of lanes whose sums differed.
    int64_t Mismatches() const { return m_mismatches; }
    int64_t Lanes() const { return m_lanes; }

    void Add(float sum, float x) {
        if (m_count > 0 && std::bit_cast<uint32_t>(x) != std::bit_cast<uint32_t>(m_x)) Flush();
        m_x = x;
        m_sums[m_count++] = sum;
        if (m_count == kGroup) Flush();
    }

    void Flush() {
        if (m_count == 0) return;
        for (int32_t i = m_count; i < kGroup; ++i) m_sums[i] = m_sums[0];
        float fused[kGroup], exact[kGroup];
        for (int32_t i = 0; i < kGroup; ++i) fused[i] = exact[i] = m_sums[i];
        AddSquaresToChains(fused, kGroup, &m_x, 1);
        AddSquaresToChainsInDouble(exact, kGroup, &m_x, 1);
        for (int32_t i = 0; i < m_count; ++i) {
            ++m_lanes;
            if (std::bit_cast<uint32_t>(fused[i]) == std::bit_cast<uint32_t>(exact[i])) continue;
            if (m_mismatches++ < 5) {
                ADD_FAILURE() << "sum " << std::hexfloat << m_sums[i] << " + x * x, x = " << m_x
                              << ": " << fused[i] << ", the double path gives " << exact[i];
            }
        }
        m_count = 0;
    }

private:
    float m_sums[kGroup] = {};
    float m_x = 0.0f;
    int32_t m_count = 0;
    int64_t m_lanes = 0;
    int64_t m_mismatches = 0;
};

// The longest run of equal bits inside a 48-bit square: ones anywhere, zeros between ones.
bool HasRunOfEqualBits(uint64_t m, int length) {
    const int top = 63 - std::countl_zero(m);
    const uint64_t inside = ((uint64_t{1} << top) - 1) & ~((m & (~m + 1)) - 1);
    uint64_t ones = m;
    uint64_t zeros = ~m & inside;
    for (int i = 1; i < length; ++i) {
        ones &= ones >> 1;
        zeros &= zeros >> 1;
    }
    return (ones | zeros) != 0;
}

// Sums whose 24-bit mantissa lies against the square's bits at every offset, with both
// parities of the last bit and with and without a carry out of the mantissa.
void SumsAtEveryAlignment(LaneCheck& check, float x) {
    static const uint32_t kMantissas[] = {0x800000, 0x800001, 0xFFFFFF, 0xFFFFFE,
                                          0xAAAAAB, 0xD55554, 0x9E3779, 0xC2B2AE};
    for (int exponent = -90; exponent <= 80; ++exponent) {
        for (const uint32_t mantissa : kMantissas) {
            check.Add(std::ldexp(static_cast<float>(mantissa), exponent - 23), x);
        }
    }
}

// Squares that lose bits in double when added to a much larger sum: only a run of 28 equal
// bits in the square could mislead the double rounding there. Every 24-bit mantissa whose
// square has a run of 24 or more is tried against sums at every alignment.
TEST(ContourChainLanes, SquaresWithLongRunsOfEqualBitsGiveTheDoubleSums) {
    VXDenormalGuard guard;
    LaneCheck check;
    int squares_with_run_of_28 = 0;
    for (uint32_t n = 1u << 23; n < (1u << 24); ++n) {
        const uint64_t m = uint64_t{n} * n;
        if (!HasRunOfEqualBits(m, 24)) continue;
        squares_with_run_of_28 += HasRunOfEqualBits(m, 28);
        SumsAtEveryAlignment(check, std::ldexp(static_cast<float>(n), -23));
    }
    check.Flush();
    EXPECT_EQ(squares_with_run_of_28, 2);
    EXPECT_EQ(check.Mismatches(), 0) << "of " << check.Lanes() << " lanes";
}

// A square that is itself halfway between two floats, after a near silence: rounded once,
// the tiny sum tips it up; rounded to double first, the sum is lost and the tie goes to even.
TEST(ContourChainLanes, HalfwaySquaresAfterNearSilenceGiveTheDoubleSums) {
    VXDenormalGuard guard;
    LaneCheck check;
    for (const float x : {1.0f + 0x1p-12f, 1.0f + 0x3p-12f, 0.75f + 0x1p-13f, -(1.0f + 0x5p-12f),
                          3.0e-5f * (1.0f + 0x1p-12f)}) {
        SumsAtEveryAlignment(check, x);
        for (const float tiny : {0x1p-126f, 0x1p-100f, 0x1p-60f, 0x1.8p-56f, 0.0f}) {
            check.Add(tiny * x * x, x);
            check.Add(tiny, x);
        }
    }
    check.Flush();
    EXPECT_EQ(check.Mismatches(), 0) << "of " << check.Lanes() << " lanes";

    // The same squares late in a batch whose first terms are small: the batch is bounded by
    // its largest square, not its first.
    for (const float x : {1.0f + 0x1p-12f, 1.0f + 0x3p-12f, 0.75f + 0x1p-13f}) {
        const float xs[] = {0x1p-40f, 0.0f, 0x1p-30f, x, 0x1p-35f};
        float fused[2 * kGroup], exact[2 * kGroup];
        for (int32_t i = 0; i < 2 * kGroup; ++i) {
            fused[i] = exact[i] = std::ldexp(1.0f, -100 + 5 * i);
        }
        AddSquaresToChains(fused, 2 * kGroup, xs, 5);
        AddSquaresToChainsInDouble(exact, 2 * kGroup, xs, 5);
        for (int32_t i = 0; i < 2 * kGroup; ++i) {
            EXPECT_EQ(std::bit_cast<uint32_t>(fused[i]), std::bit_cast<uint32_t>(exact[i]))
                << "x = " << x << ", lane " << i;
        }
    }
}

// Random chains of random squares in batches of random length, over as many lanes as one
// pass of the fused path takes and more, from silence to huge values, with the odd NaN,
// infinity and subnormal among the inputs.
TEST(ContourChainLanes, RandomChainsGiveTheDoubleSums) {
    VXDenormalGuard guard;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> scale(-70, 60);
    std::uniform_int_distribution<int> oddity(0, 2000);
    std::uniform_int_distribution<int32_t> batch(1, RebuildChains::kPendingTerms);
    constexpr int32_t kLanes = 11 * kGroup;
    float exact[kLanes] = {};
    float fused[kLanes] = {};
    float xs[RebuildChains::kPendingTerms];
    int64_t mismatches = 0;
    for (int step = 0; step < 20000; ++step) {
        const int32_t n = batch(rng);
        for (int32_t t = 0; t < n; ++t) {
            float x = std::ldexp(unit(rng), scale(rng));
            switch (oddity(rng)) {
                case 0:
                    x = std::numeric_limits<float>::quiet_NaN();
                    break;
                case 1:
                    x = std::numeric_limits<float>::infinity();
                    break;
                case 2:
                    x = 0x1p-140f;
                    break;
                case 3:
                    x = 0.0f;
                    break;
                default:
                    break;
            }
            xs[t] = x;
        }
        if (step % 100 == 0) {
            for (float& s : exact) s = 0.0f;
            for (float& s : fused) s = 0.0f;
        }
        // Lanes restart at different times, so that small and large sums meet the same x.
        fused[step % kLanes] = exact[step % kLanes] = 0.0f;
        const int32_t lanes = step % 2 == 0 ? kLanes : 6 * kGroup;
        AddSquaresToChains(fused, lanes, xs, n);
        AddSquaresToChainsInDouble(exact, lanes, xs, n);
        for (int32_t i = 0; i < kLanes; ++i) {
            if (std::bit_cast<uint32_t>(fused[i]) != std::bit_cast<uint32_t>(exact[i])) {
                if (mismatches++ < 5) ADD_FAILURE() << "step " << step << " lane " << i;
                fused[i] = exact[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
