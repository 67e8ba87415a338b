// The shared generator and the table conversion, tested directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "RandomSource.h"
#include "SharedRandom.h"

namespace {

// Exercises the generator behind SharedRandom, whose state is shared by the whole process, and the
// conversion of its draws into noise values. The drawing tests call Seed first, so their results
// don't depend on which test ran before, and two runs from one seed can be compared draw by draw.
// The last test needs no seed, because NoiseValue works on the number passed to it.
TEST(SharedRandom, SameSeedSameSequence) {
    SharedRandom::Seed(777);
    std::vector<int32_t> first(100);
    for (int32_t& r : first) r = SharedRandom::Draw();
    SharedRandom::Seed(778);
    const int32_t other = SharedRandom::Draw();
    // Reseeding after the detour through 778 must bring back the whole first run, so Seed may not
    // leave anything of the earlier state behind.
    SharedRandom::Seed(777);
    for (int32_t r : first) EXPECT_EQ(SharedRandom::Draw(), r);
    EXPECT_NE(other, first[0]);
}

TEST(SharedRandom, DrawsCoverZeroTo32767Evenly) {
    SharedRandom::Seed(1);
    constexpr int kBins = 32;
    constexpr int kDraws = 1 << 20;
    std::array<int, kBins> bins{};
    int32_t low = SharedRandom::kDrawMax;
    int32_t high = 0;
    for (int i = 0; i < kDraws; ++i) {
        const int32_t r = SharedRandom::Draw();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, SharedRandom::kDrawMax);
        low = std::min(low, r);
        high = std::max(high, r);
        // Scales 0..32767 to bins of 1024 values: 1023 * 32 / 32768 gives bin 0, 1024 gives bin 1
        // and 32767 gives bin 31, so the index stays inside the array.
        ++bins[static_cast<size_t>(r) * kBins / (SharedRandom::kDrawMax + 1)];
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, SharedRandom::kDrawMax);
    double chi_square = 0.0;
    // 1048576 draws over 32 bins make 32768 per bin, or about 32 per possible value, enough for
    // both end values to turn up.
    const double expected = static_cast<double>(kDraws) / kBins;
    for (int count : bins) chi_square += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi_square, 70.0);  // 31 degrees of freedom; 70 is far in the tail
}

// Instances on different threads draw from one sequence: every draw is handed out exactly
// once, so together the threads get exactly the values of one single-threaded run.
TEST(SharedRandom, ConcurrentDrawsShareOneSequenceWithoutLosingDraws) {
    constexpr int kPerThread = 200000;
    SharedRandom::Seed(12345);
    std::vector<int32_t> expected(2 * kPerThread);
    for (int32_t& r : expected) r = SharedRandom::Draw();

    SharedRandom::Seed(12345);
    std::vector<int32_t> a(kPerThread);
    std::vector<int32_t> b(kPerThread);
    std::thread other([&] {
        for (int32_t& r : b) r = SharedRandom::Draw();
    });
    for (int32_t& r : a) r = SharedRandom::Draw();
    // The join has to come before b is read below.
    other.join();

    std::vector<int32_t> drawn(a);
    drawn.insert(drawn.end(), b.begin(), b.end());
    // The scheduler decides which thread gets which draw, so only the sorted collections can be
    // compared; a lost or repeated draw still shows.
    std::sort(drawn.begin(), drawn.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drawn, expected);
}

TEST(NoiseValue, DrawsMapOntoMinusToPlusHalf) {
    EXPECT_EQ(Module::NoiseValue(0), -0.5f);
    EXPECT_EQ(Module::NoiseValue(SharedRandom::kDrawMax), 0.5f);
    // 16383 / 32767 is just under one half and gives about -0.000015; 16384 gives the same above
    // zero, so no draw maps to exactly 0.
    EXPECT_EQ(Module::NoiseValue(16383), static_cast<float>(16383.0 / 32767.0 - 0.5));
    EXPECT_LT(Module::NoiseValue(16383), 0.0f);
    EXPECT_GT(Module::NoiseValue(16384), 0.0f);
}

}  // namespace
