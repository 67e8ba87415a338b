// The ladder at every sample rate the host accepts: finite output within +-20.0 on finite input
// up to +-1.0 over the pitch, resonance and zing grid, and the same output as before the stage
// coefficient was held inside its stable range and before the loop guard, wherever neither
// had anything to do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "LadderHarness.h"

namespace laddertest {
namespace {

constexpr float kRates[] = {1000.0f,  8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f, 44100.0f,
                            48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f};
constexpr int kRateCount = static_cast<int>(sizeof kRates / sizeof kRates[0]);

// Pitch 0 to 12 V covers every cutoff (below 2 V and above about 10.6 V the cutoff is held).
constexpr int kPitchSteps = 25;
float GridPitch(int i) { return 0.05f * static_cast<float>(i); }
constexpr float kResonances[] = {0.0f, 0.5f, 1.0f};
constexpr float kZings[] = {0.5f, 1.5f};  // the ends of the pin's range

Settings SettingsOfRow(const RefRow& row, Version version) {
    Settings s;
    s.emulate = static_cast<int16_t>(row.key % 2);
    s.filter_tap = static_cast<int16_t>(row.key / 8);
    s.q_tap = static_cast<int16_t>((row.key % 8) / 2);
    s.version = static_cast<int16_t>(version);
    return s;
}

struct Render {
    bool finite = true;
    float peak = 0.0f;
    uint64_t hash = 0;
    bool guarded = false;  // the loop guard acted
    // The output as the build before the loop guard gave it: finite, within the output
    // ceiling, and the guard idle (which, where the output stays inside the ceiling, leaves
    // every bit as it was).
    bool Unguarded() const { return finite && peak < 20.0f && !guarded; }
};

// Set when the hashes are printed from a build without the loop guard, whose object has no
// guard count to read (VX_TEST_MODULE_DIR points at it): the guard is then taken as idle.
bool BuildBeforeTheGuard() { return std::getenv("VX_LADDER_BEFORE_GUARD") != nullptr; }

// FNV-1a over the bit patterns of the samples, chained through `hash`.
uint64_t HashSamples(uint64_t hash, const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    }
    return hash;
}

// Noise at `level` peak (5 V by default) through one kernel with constant controls.
Render RenderNoise(const RefRow& row, Version version, float rate, float pitch, float resonance,
                   float zing, int frames, uint64_t hash = 0xCBF29CE484222325ull,
                   float level = 0.5f, int16_t type = 0, int16_t bass_boost = 2) {
    constexpr int kBlock = 256;
    Settings settings = SettingsOfRow(row, version);
    settings.type = type;
    settings.bass_boost = bass_boost;
    auto inst = Make(settings, Options(kBlock, rate));
    inst->Fill(kPitch, pitch);
    inst->Fill(kResonance, resonance);
    inst->Fill(kZing, zing);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> noise(-level, level);
    Render render;
    render.hash = hash;
    for (int done = 0; done < frames; done += kBlock) {
        float* in = inst->Buffer(kSignal);
        for (int i = 0; i < kBlock; ++i) in[i] = noise(rng);
        inst->Process(kBlock);
        const float* out = inst->Buffer(kOutput);
        for (int i = 0; i < kBlock; ++i) {
            render.finite = render.finite && std::isfinite(out[i]);
            render.peak = std::max(render.peak, std::fabs(out[i]));
        }
        render.hash = HashSamples(render.hash, out, kBlock);
    }
    if (!BuildBeforeTheGuard()) render.guarded = State(*inst).m_loop_guard_count != 0;
    return render;
}

// Loud noise (+-1.0, 10 V) over every kernel at the ends of the settings: pitch -2 to 14 V,
// resonance up to 10 V, zing 0.1 to 50 V. Type and bass boost take turns with the pitch and
// resonance. Calls `each` with the render of every setting, in a fixed order.
constexpr float kLoudPitches[] = {-0.2f, 0.3f, 0.5f, 0.8f, 1.1f, 1.4f};
constexpr float kLoudResonances[] = {0.0f, 0.5f, 1.0f};
constexpr float kLoudZings[] = {0.01f, 0.1f, 1.0f, 3.0f, 5.0f};
template <class Each>
void RenderLoudGrid(float rate, int frames, Each each) {
    for (const RefRow& row : RefRows()) {
        for (Version version : kVersions) {
            for (int p = 0; p < 6; ++p) {
                for (int r = 0; r < 3; ++r) {
                    for (float zing : kLoudZings) {
                        const auto type = static_cast<int16_t>(p % 2);
                        const auto boost = static_cast<int16_t>((p / 2 + r) % 4);
                        each(RenderNoise(row, version, rate, kLoudPitches[p], kLoudResonances[r],
                                         zing, frames, 0xCBF29CE484222325ull, 1.0f, type, boost));
                    }
                }
            }
        }
    }
}
constexpr float kLoudRates[] = {44100.0f, 48000.0f, 96000.0f};
constexpr int kLoudFrames = 1024;

// The stage coefficient as the cutoff formula gives it, before any holding.
float FormulaCoef(const RefRow& row, float pitch, float rate) {
    return RefUpdate(row, pitch, 0.0f, 1.0f, static_cast<float>(2.0 / static_cast<double>(rate)))
        .k_formula;
}

// Prints, per rate, the pitch range over which the default kernel stays finite for 65536
// samples of noise at every resonance and zing of the grid (pitch steps of 0.5 V), and how
// many grid settings of all 76 kernels go non-finite within 4096 samples. Run on demand.
TEST(LadderStability, DISABLED_ReportStableRange) {
    const std::vector<RefRow> rows = RefRows();
    const RefRow* standard = nullptr;
    for (const RefRow& row : rows) {
        if (row.name == "F5-Q5-digital") standard = &row;
    }
    ASSERT_NE(standard, nullptr);
    std::printf(
        "rate      default kernel: finite pitch range (V)   all kernels: non-finite settings\n");
    for (float rate : kRates) {
        float low = NAN, high = NAN;
        int gaps = 0;
        for (int i = 0; i < kPitchSteps; ++i) {
            const float pitch = GridPitch(i);
            bool finite = true;
            for (float res : kResonances) {
                for (float zing : kZings) {
                    finite = finite &&
                             RenderNoise(*standard, Version::kClear, rate, pitch, res, zing, 65536)
                                 .finite;
                }
            }
            if (finite) {
                if (std::isnan(low)) low = pitch;
                if (!std::isnan(high) && high < pitch - 0.075f) ++gaps;
                high = pitch;
            }
        }
        int broken = 0, total = 0;
        for (const RefRow& row : rows) {
            for (Version version : kVersions) {
                for (int p = 0; p < kPitchSteps; ++p) {
                    for (float res : kResonances) {
                        for (float zing : kZings) {
                            ++total;
                            if (!RenderNoise(row, version, rate, GridPitch(p), res, zing, 4096)
                                     .finite) {
                                ++broken;
                            }
                        }
                    }
                }
            }
        }
        std::printf("%6.0f    %4.1f .. %4.1f%s   %5d of %d\n", rate, 10 * low, 10 * high,
                    gaps != 0 ? " (with gaps)" : "            ", broken, total);
        std::fflush(stdout);
    }
}

// The hash of the grid below at one rate: every setting whose formula coefficient is above -1,
// chained in order, leaving out those whose output the loop guard had to bound.
uint64_t UnchangedHash(float rate, int* held, int* bounded) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const RefRow& row : RefRows()) {
        for (Version version : kVersions) {
            for (int p = 0; p < kPitchSteps; ++p) {
                if (!(FormulaCoef(row, GridPitch(p), rate) > -1.0f)) {
                    ++*held;
                    continue;
                }
                for (float res : kResonances) {
                    for (float zing : kZings) {
                        const Render render =
                            RenderNoise(row, version, rate, GridPitch(p), res, zing, 256, hash);
                        if (render.Unguarded()) {
                            hash = render.hash;
                        } else {
                            ++*bounded;
                        }
                    }
                }
            }
        }
    }
    return hash;
}

// The hash of the loud grid at one rate, leaving out the settings the loop guard had to bound.
uint64_t LoudHash(float rate, int* bounded) {
    uint64_t hash = 0xCBF29CE484222325ull;
    RenderLoudGrid(rate, kLoudFrames, [&](const Render& render) {
        if (render.Unguarded()) {
            hash = (hash ^ render.hash) * 0x100000001B3ull;
        } else {
            ++*bounded;
        }
    });
    return hash;
}

// Prints the tables below from the current module. They were printed from the build before
// the loop guard, with VX_LADDER_BEFORE_GUARD=1 and VX_TEST_MODULE_DIR pointing at it; there,
// a setting counts as bounded where its output left +-20.0 or stopped being finite.
TEST(LadderStability, DISABLED_PrintUnchangedOutputHashes) {
    for (float rate : kRates) {
        int held = 0, bounded = 0;
        const uint64_t hash = UnchangedHash(rate, &held, &bounded);
        std::printf("    0x%016llXull,  // %.0f Hz (%d settings bounded)\n",
                    static_cast<unsigned long long>(hash), static_cast<double>(rate), bounded);
    }
    for (float rate : kLoudRates) {
        int bounded = 0;
        const uint64_t hash = LoudHash(rate, &bounded);
        std::printf("    0x%016llXull,  // %.0f Hz (%d settings bounded)\n",
                    static_cast<unsigned long long>(hash), static_cast<double>(rate), bounded);
    }
}

// Output hashes (DISABLED_PrintUnchangedOutputHashes) over every grid setting whose formula
// coefficient is above -1, all 76 kernels, one per rate of kRates. When the stage coefficient
// was first held inside its stable range they were those of the build before, which showed
// that the hold changes nothing where the formula is stable. They were recorded again when
// the quadratic feedback became a product of two forms, which moves those rows' output by
// rounding (the literal-model tests bound it), and twice more when the boost was moved within
// the feedback form, which moves the boosted samples of every row by rounding: first to one
// multiplication of the terms past the output stage, then into each of those terms, off the
// path from the states to the next feedback. When the loop guard came, the settings whose
// output it bounds (at 1, 8, 16 and 32 kHz, a few settings at resonance 10 V run away within
// the 256 samples) left the hash, and the table was printed from the build before the guard:
// every other setting kept its bits. Any other change of output shows here.
constexpr uint64_t kUnchangedHashes[kRateCount] = {
    0x535F49135F901BAAull,  // 1000 Hz (4 settings bounded)
    0x21884419DBFA3806ull,  // 8000 Hz (4 settings bounded)
    0x6EC050887C124C14ull,  // 11025 Hz
    0xDEDA72CEA523C497ull,  // 16000 Hz (4 settings bounded)
    0x3DD2D2F3422AFEBEull,  // 22050 Hz
    0xB0D5DC12304B9029ull,  // 32000 Hz (2 settings bounded)
    0xA781C3DCFBF9B3D2ull,  // 44100 Hz
    0x944A2D1188F50A3Dull,  // 48000 Hz
    0xC0C679D3F4CB6D4Aull,  // 88200 Hz
    0x8F6C89C4A85716FAull,  // 96000 Hz
    0x50E17933C09B89BBull,  // 192000 Hz
    0x1F8416F5640BD45Eull,  // 384000 Hz
    0xC4B566CEC5008C72ull,  // 768000 Hz
};

// The same over the loud grid (RenderLoudGrid), one per rate of kLoudRates, printed from the
// build before the loop guard: the settings whose output stayed finite and within +-20.0
// there give the same bits with the guard.
constexpr uint64_t kLoudHashes[] = {
    0xB00FF1F9D2958B30ull,  // 44100 Hz (30 settings bounded)
    0x35ABF42F14FA7679ull,  // 48000 Hz (33 settings bounded)
    0xCF501859EDA79C58ull,  // 96000 Hz (8 settings bounded)
};

TEST(LadderStability, LoudOutputUnchangedWhereItStaysInBounds) {
    for (size_t i = 0; i < std::size(kLoudRates); ++i) {
        int bounded = 0;
        EXPECT_EQ(LoudHash(kLoudRates[i], &bounded), kLoudHashes[i])
            << kLoudRates[i] << " Hz, bounded: " << bounded;
    }
}

class AtRate : public testing::TestWithParam<int> {};

std::string RateName(const testing::TestParamInfo<int>& info) {
    return std::to_string(static_cast<int>(kRates[info.param])) + "Hz";
}

// Wherever the cutoff formula keeps k above -1 (at 44.1 and 48 kHz that is the whole grid),
// every kernel gives the recorded bits.
TEST_P(AtRate, OutputUnchangedWhereTheFormulaIsStable) {
    const float rate = kRates[GetParam()];
    int held = 0, bounded = 0;
    const uint64_t hash = UnchangedHash(rate, &held, &bounded);
    if (rate == 44100.0f || rate == 48000.0f) {
        EXPECT_EQ(held, 0);
    }
    EXPECT_EQ(hash, kUnchangedHashes[GetParam()])
        << "settings held: " << held << ", bounded: " << bounded;
}

// Every row, every grid setting, on loud noise (+-1.0): finite output within +-20.0, where the
// formula alone would let a stage's pole leave the unit circle (growth of up to 0.7% a sample:
// more than a million-fold over these 2048 samples) and where the resonance loop's gain beyond
// the limiters' knees exceeds one (zing at 50 V). The furry kernels share the clear
// ones' coefficients and differ only in rounding; every other pitch of the grid, from -2 V
// on, keeps the run time down.
TEST_P(AtRate, FiniteAndBoundedOutputOnLoudNoiseOverTheGrid) {
    const float rate = kRates[GetParam()];
    for (const RefRow& row : RefRows()) {
        for (int p = -4; p < kPitchSteps + 4; p += 2) {
            for (float res : kResonances) {
                for (float zing : {0.01f, 1.0f, 5.0f}) {
                    const Render render =
                        RenderNoise(row, Version::kClear, rate, GridPitch(p), res, zing, 2048, 0,
                                    1.0f, static_cast<int16_t>(p & 1));
                    ASSERT_TRUE(render.finite && render.peak <= 20.0f)
                        << row.name << " pitch " << GridPitch(p) << " resonance " << res << " zing "
                        << zing << " peak " << render.peak;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ladder, AtRate, testing::Range(0, kRateCount), RateName);

// The runaways users met, at the settings that showed them, on noise at the random source's
// level (+-0.5, 5 V): each ran to 1e13 .. 1e32 or to NaN within the time given before the loop
// guard, and now stays finite and within +-20.0.
TEST(LadderStability, TheRunawaysUsersMetStayBounded) {
    struct Case {
        float rate;
        int16_t emulate, filter_tap, q_tap;  // item values (filter tap 2 = stage 4, 4 = X)
        float pitch, resonance, zing;
        int16_t type;
        float seconds;
    };
    const Case cases[] = {
        {48000.0f, 0, 2, 0, 0.0f, 1.0f, 1.0f, 0, 0.4f},  // peak 2.8e20, then inf
        {44100.0f, 0, 2, 0, 0.0f, 1.0f, 1.0f, 0, 0.4f},  // peak 7.4e13
        {48000.0f, 0, 2, 1, 0.1f, 1.0f, 1.0f, 0, 0.4f},  // about 1e4
        {44100.0f, 0, 2, 1, 0.1f, 1.0f, 1.0f, 0, 0.4f},
        {48000.0f, 1, 4, 0, 0.45f, 1.0f, 3.0f, 0, 1.0f},  // 2.7e32 and NaN
        {48000.0f, 1, 4, 0, 0.7f, 1.0f, 5.0f, 0, 1.0f},
        {384000.0f, 0, 2, 0, 0.0f, 1.0f, 1.0f, 0, 0.1f},  // NaN from sample 27,733
        {384000.0f, 0, 2, 0, 0.45f, 1.0f, 1.0f, 1, 0.1f},
        {384000.0f, 1, 4, 0, 1.0f, 0.5f, 3.0f, 0, 0.1f},  // NaN from pitch 9 to 11 V
        {384000.0f, 1, 4, 0, 1.1f, 0.5f, 3.0f, 0, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, emulate " << c.emulate << " filter tap " << c.filter_tap
                     << " q tap " << c.q_tap << " pitch " << c.pitch << " zing " << c.zing);
        RefRow row;
        row.key = c.emulate + 8 * c.filter_tap + 2 * c.q_tap;
        const Render render =
            RenderNoise(row, Version::kClear, c.rate, c.pitch, c.resonance, c.zing,
                        static_cast<int>(c.seconds * c.rate), 0, 0.5f, c.type);
        EXPECT_TRUE(render.finite && render.peak <= 20.0f) << "peak " << render.peak;
    }
}

// Settings that jump while the ladder runs, every kernel at every rate: pitch, resonance and
// zing jump within runs to values anywhere in their ranges, and now and then a list pin
// changes (a structural reset, a new kernel or type). The output stays finite and within
// +-20.0 throughout.
TEST(LadderStability, JumpingSettingsStayBounded) {
    constexpr int kBlock = 256;
    constexpr int kFrames = 8192;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : kRates) {
        for (const RefRow& row : RefRows()) {
            Settings settings =
                SettingsOfRow(row, unit(rng) < 0.5f ? Version::kFurry : Version::kClear);
            settings.type = unit(rng) < 0.5f ? 0 : 1;
            settings.bass_boost = static_cast<int16_t>(unit(rng) * 3.99f);
            auto inst = Make(settings, Options(kBlock, rate));
            float pitch = 0.5f, resonance = 1.0f, zing = 5.0f;
            for (int done = 0; done < kFrames; done += kBlock) {
                for (int i = 0; i < kBlock; ++i) {
                    if (unit(rng) < 0.004f) {
                        pitch = -0.2f + 1.6f * unit(rng);
                        resonance = unit(rng);
                        zing = 0.01f + 4.99f * unit(rng);
                    }
                    inst->Buffer(kSignal)[i] = 2.0f * unit(rng) - 1.0f;
                    inst->Buffer(kPitch)[i] = pitch;
                    inst->Buffer(kResonance)[i] = resonance;
                    inst->Buffer(kZing)[i] = zing;
                }
                if (unit(rng) < 0.1f) {
                    const int32_t pins[] = {kFilterTap, kQTap, kEmulate, kVersion, kType};
                    const int32_t items[] = {5, 4, 2, 2, 2};
                    const int which = static_cast<int>(unit(rng) * 4.99f);
                    inst->ChangePin(pins[which], STATUS_SINGLE,
                                    static_cast<int32_t>(unit(rng) * (items[which] - 0.01f)),
                                    static_cast<uint32_t>(unit(rng) * (kBlock - 1)));
                }
                inst->Process(kBlock);
                for (int i = 0; i < kBlock; ++i) {
                    const float y = inst->Buffer(kOutput)[i];
                    ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 20.0f)
                        << row.name << " at " << rate << " Hz, sample " << done + i << ": " << y;
                }
            }
        }
    }
}

// The coefficient where the formula would pass -1: held at the float just above, at both ends
// of the cutoff range (low cutoffs at high rates, the upper limits at low rates).
TEST(LadderStability, CoefficientHeldJustAboveMinusOne) {
    struct Case {
        float rate, pitch;
    };
    const Case cases[] = {{96000.0f, 0.0f}, {768000.0f, 0.4f}, {8000.0f, 1.2f}, {1000.0f, 1.0f}};
    for (const RefRow& row : RefRows()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << row.name << " rate " << c.rate << " pitch " << c.pitch);
            ASSERT_LT(FormulaCoef(row, c.pitch, c.rate), -1.0f);
            auto inst = Make(SettingsOfRow(row, Version::kClear), Options(64, c.rate));
            inst->Fill(kPitch, c.pitch);
            inst->Fill(kSignal, 0.1f);
            inst->Process(64);
            EXPECT_EQ(State(*inst).m_cutoff_coef, -0.99999994f);
        }
    }
}

}  // namespace
}  // namespace laddertest
