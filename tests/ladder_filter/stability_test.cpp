// The ladder at every sample rate the host accepts: finite output on finite input over the
// pitch, resonance and zing grid, and the same output as before the stage coefficient was held
// inside its stable range wherever that range was never left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "LadderHarness.h"

namespace laddertest {
namespace {

constexpr float kRates[] = {1000.0f,  8000.0f,  11025.0f, 16000.0f,  22050.0f,
                            32000.0f, 44100.0f, 48000.0f, 88200.0f,  96000.0f,
                            192000.0f, 384000.0f, 768000.0f};
constexpr int kRateCount = static_cast<int>(sizeof kRates / sizeof kRates[0]);

// Pitch 0 to 12 V covers every cutoff (below 2 V and above about 10.6 V the cutoff is held).
constexpr int kPitchSteps = 25;
float GridPitch(int i) { return 0.05f * static_cast<float>(i); }
constexpr float kResonances[] = {0.0f, 0.5f, 1.0f};
constexpr float kZings[] = {0.5f, 1.5f};  // the ends of the pin's range

Settings SettingsOfRow(const RefRow& row, bool furry) {
    Settings s;
    s.emulate = static_cast<int16_t>(row.key % 2);
    s.filter_tap = static_cast<int16_t>(row.key / 8);
    s.q_tap = static_cast<int16_t>((row.key % 8) / 2);
    s.version = furry ? 1 : 0;
    return s;
}

struct Render {
    bool finite = true;
    float peak = 0.0f;
    uint64_t hash = 0;
};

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

// Noise at 5 V peak through one kernel with constant controls.
Render RenderNoise(const RefRow& row, bool furry, float rate, float pitch, float resonance,
                   float zing, int frames, uint64_t hash = 0xCBF29CE484222325ull) {
    constexpr int kBlock = 256;
    auto inst = Make(SettingsOfRow(row, furry), Options(kBlock, rate));
    inst->Fill(kPitch, pitch);
    inst->Fill(kResonance, resonance);
    inst->Fill(kZing, zing);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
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
    return render;
}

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
    std::printf("rate      default kernel: finite pitch range (V)   all kernels: non-finite settings\n");
    for (float rate : kRates) {
        float low = NAN, high = NAN;
        int gaps = 0;
        for (int i = 0; i < kPitchSteps; ++i) {
            const float pitch = GridPitch(i);
            bool finite = true;
            for (float res : kResonances) {
                for (float zing : kZings) {
                    finite = finite &&
                             RenderNoise(*standard, false, rate, pitch, res, zing, 65536)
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
            for (bool furry : {false, true}) {
                for (int p = 0; p < kPitchSteps; ++p) {
                    for (float res : kResonances) {
                        for (float zing : kZings) {
                            ++total;
                            if (!RenderNoise(row, furry, rate, GridPitch(p), res, zing, 4096).finite) {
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

// Prints the table below from the current module.
TEST(LadderStability, DISABLED_PrintUnchangedOutputHashes) {
    const std::vector<RefRow> rows = RefRows();
    for (float rate : kRates) {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (const RefRow& row : rows) {
            for (bool furry : {false, true}) {
                for (int p = 0; p < kPitchSteps; ++p) {
                    if (!(FormulaCoef(row, GridPitch(p), rate) > -1.0f)) continue;
                    for (float res : kResonances) {
                        for (float zing : kZings) {
                            hash = RenderNoise(row, furry, rate, GridPitch(p), res, zing, 256, hash)
                                       .hash;
                        }
                    }
                }
            }
        }
        std::printf("    0x%016llXull,  // %.0f Hz\n", static_cast<unsigned long long>(hash), rate);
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
// path from the states to the next feedback. Any other change of output shows here.
constexpr uint64_t kUnchangedHashes[kRateCount] = {
    0xFC502E3A3635DC8Bull,  // 1000 Hz
    0xD425FCF7FBCE6D8Full,  // 8000 Hz
    0x6EC050887C124C14ull,  // 11025 Hz
    0x215014CA29354088ull,  // 16000 Hz
    0x3DD2D2F3422AFEBEull,  // 22050 Hz
    0x9A6234519ABD32A9ull,  // 32000 Hz
    0xA781C3DCFBF9B3D2ull,  // 44100 Hz
    0x944A2D1188F50A3Dull,  // 48000 Hz
    0xC0C679D3F4CB6D4Aull,  // 88200 Hz
    0x8F6C89C4A85716FAull,  // 96000 Hz
    0x50E17933C09B89BBull,  // 192000 Hz
    0x1F8416F5640BD45Eull,  // 384000 Hz
    0xC4B566CEC5008C72ull,  // 768000 Hz
};

class AtRate : public testing::TestWithParam<int> {};

std::string RateName(const testing::TestParamInfo<int>& info) {
    return std::to_string(static_cast<int>(kRates[info.param])) + "Hz";
}

// Wherever the cutoff formula keeps k above -1 (at 44.1 and 48 kHz that is the whole grid),
// every kernel gives the recorded bits.
TEST_P(AtRate, OutputUnchangedWhereTheFormulaIsStable) {
    const float rate = kRates[GetParam()];
    uint64_t hash = 0xCBF29CE484222325ull;
    int held = 0;
    for (const RefRow& row : RefRows()) {
        for (bool furry : {false, true}) {
            for (int p = 0; p < kPitchSteps; ++p) {
                if (!(FormulaCoef(row, GridPitch(p), rate) > -1.0f)) {
                    ++held;
                    continue;
                }
                for (float res : kResonances) {
                    for (float zing : kZings) {
                        hash = RenderNoise(row, furry, rate, GridPitch(p), res, zing, 256, hash).hash;
                    }
                }
            }
        }
    }
    if (rate == 44100.0f || rate == 48000.0f) {
        EXPECT_EQ(held, 0);
    }
    EXPECT_EQ(hash, kUnchangedHashes[GetParam()]) << "settings held: " << held;
}

// Every row, every grid setting: finite and bounded output on noise, where the formula alone
// would let a stage's pole leave the unit circle (growth of up to 0.7% a sample: more than a
// million-fold over these 2048 samples). The furry kernels share the clear ones' coefficients
// and differ only in rounding; every other pitch of the grid keeps the run time down.
TEST_P(AtRate, FiniteOutputOnNoiseOverTheGrid) {
    const float rate = kRates[GetParam()];
    for (const RefRow& row : RefRows()) {
        for (int p = 0; p < kPitchSteps; p += 2) {
            for (float res : kResonances) {
                for (float zing : kZings) {
                    const Render render = RenderNoise(row, false, rate, GridPitch(p), res, zing, 2048);
                    ASSERT_TRUE(render.finite && render.peak < 100.0f)
                        << row.name << " pitch " << GridPitch(p) << " resonance " << res
                        << " zing " << zing << " peak " << render.peak;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ladder, AtRate, testing::Range(0, kRateCount), RateName);

// The coefficient where the formula would pass -1: held at the float just above, at both ends
// of the cutoff range (low cutoffs at high rates, the upper limits at low rates).
TEST(LadderStability, CoefficientHeldJustAboveMinusOne) {
    struct Case {
        float rate, pitch;
    };
    const Case cases[] = {{96000.0f, 0.0f}, {768000.0f, 0.4f}, {8000.0f, 1.2f}, {1000.0f, 1.0f}};
    for (const RefRow& row : RefRows()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << row.name << " rate " << c.rate << " pitch " << c.pitch);
            ASSERT_LT(FormulaCoef(row, c.pitch, c.rate), -1.0f);
            auto inst = Make(SettingsOfRow(row, false), Options(64, c.rate));
            inst->Fill(kPitch, c.pitch);
            inst->Fill(kSignal, 0.1f);
            inst->Process(64);
            EXPECT_EQ(State(*inst).m_cutoff_coef, -0.99999994f);
        }
    }
}

}  // namespace
}  // namespace laddertest
