// White-box checks of the duration table, on a Smoother object made without a host.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "Smoother.h"

namespace {

// Makes a Smoother with a null host callback and opens it, so the tests can call PeriodAt with a
// rate in volts and check the duration in seconds. Entries lie 1 mV apart starting at 1 mV, and
// the duration halves with each further volt. The tests cover exact entries, readings between two
// entries and readings off both ends.
std::unique_ptr<Smoother> OpenedSmoother() {
    auto smoother = std::make_unique<Smoother>(nullptr, 0);
    smoother->Open();
    return smoother;
}

// Readings that land exactly on entry i: (i + 1) mV.
TEST(SmootherPeriodTable, EntriesFollowTheRoundedPowerOfTwo) {
    const auto smoother = OpenedSmoother();
    const struct {
        int entry;
        float seconds;
    } cases[] = {
        {0, 0.0022806176f},     {5, 0.0022727272f},      {1000, 0.0011403088f},
        {9999, 2.22870926e-6f}, {10000, 2.22716585e-6f},
    };
    for (const auto& c : cases) {
        // Entry 0 is read at 0.001 V and entry 999 at 1.0 V; dividing in double leaves a single
        // rounding to float.
        const float volts = static_cast<float>((c.entry + 1) / 1000.0);
        EXPECT_FLOAT_EQ(smoother->PeriodAt(volts), c.seconds) << "entry " << c.entry;
    }
}

TEST(SmootherPeriodTable, DurationsAtTheDocumentedRates) {
    const auto smoother = OpenedSmoother();
    const struct {
        float volts;
        double seconds;
    } cases[] = {
        {0.001f, 0.002280618}, {0.1f, 0.002129367},   {1.0f, 0.001141099},     {2.0f, 0.0005705497},
        {5.0f, 0.00007131872}, {7.0f, 0.00001782968}, {10.0f, 0.000002228709},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(smoother->PeriodAt(c.volts), c.seconds, c.seconds * 1e-6) << c.volts << " V";
    }
}

TEST(SmootherPeriodTable, InterpolatesBetweenEntries) {
    const auto smoother = OpenedSmoother();
    const float low = smoother->PeriodAt(1.0f);     // entry 999
    const float high = smoother->PeriodAt(1.001f);  // entry 1000
    const float mid = smoother->PeriodAt(1.0005f);
    EXPECT_LT(mid, low);
    EXPECT_GT(mid, high);
    // The two entries differ by about 7.9e-7 s, so the midpoint may be off by about 7.9e-9 s,
    // which leaves room for 1.0005 not being exact in float.
    EXPECT_NEAR(mid, (low + high) / 2.0f, (low - high) * 0.01f);
}

TEST(SmootherPeriodTable, ReadingsOutsideTheTableStayBounded) {
    const auto smoother = OpenedSmoother();
    // 10.001 V lands on entry 10000; the larger readings must give exactly its value, not a
    // continued slope.
    const float last = smoother->PeriodAt(10.001f);
    for (float volts : {10.0015f, 20.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(smoother->PeriodAt(volts), last) << volts << " V";
    }
    // Under 1 mV the duration extends a little beyond entry 0, and no further than entry 0
    // plus one entry's difference.
    const float first = smoother->PeriodAt(0.001f);
    const float tiny = smoother->PeriodAt(1e-7f);
    EXPECT_GT(tiny, first);
    // Entries 0 and 1 differ by about 1.6e-6 s, and that is the most a reading near zero may add;
    // 1e-12 allows for rounding.
    EXPECT_LT(tiny - first, first - smoother->PeriodAt(0.002f) + 1e-12f);
}

}  // namespace
