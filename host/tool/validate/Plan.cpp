// How much each level runs, and the list of checks in the order they run.
#include <cmath>

#include "CheckSupport.h"

namespace vxvalidate {

// Levels add up: each step keeps the rates and blocks of the lower ones. CheckBuffers runs every
// pair twice, so level 1 costs 4 x 5 x 2 = 40 combinations and level 5 costs 14 x 16 x 2 = 448.
LevelPlan PlanFor(int level, uint64_t seed) {
    LevelPlan plan;
    plan.rates = {1000.0f, 44100.0f, 96000.0f, 768000.0f};
    plan.blocks = {1, 7, 64, 512, 16384};
    if (level >= 2) {
        plan.rates.insert(plan.rates.end(), {48000.0f, 192000.0f});
        plan.blocks.insert(plan.blocks.end(), {2, 300});
    }
    if (level >= 3) {
        plan.rates.insert(plan.rates.end(), {8000.0f, 22050.0f, 32000.0f});
        plan.blocks.insert(plan.blocks.end(), {21, 1024, 4096});
    }
    if (level >= 5) {
        plan.rates.insert(plan.rates.end(), {11025.0f, 88200.0f, 176400.0f, 352800.0f, 384000.0f});
        plan.blocks.insert(plan.blocks.end(), {3, 13, 128, 2048, 8192, 16383});
    }
    // From level 7 on, each level adds one random rate, rounded down to whole hertz, and one
    // random block. The generator depends only on the seed, so level 8 repeats the picks of level
    // 7 and adds one more of each.
    std::mt19937_64 random(Mix(seed, 17));
    for (int i = 7; i <= level; ++i) {
        plan.rates.push_back(
            std::floor(std::uniform_real_distribution<float>(1000.0f, 768000.0f)(random)));
        plan.blocks.push_back(std::uniform_int_distribution<int32_t>(1, 16384)(random));
    }
    plan.min_samples = 2048u * static_cast<uint32_t>(level);
    plan.hostile_calls = 1000 * level;
    plan.split_length = 6000u * static_cast<uint32_t>(level);
    // 200 cycles at level 1, 500 at level 2, 1000 from 3 to 6 and 2000 from 7.
    plan.lifecycle_cycles = level == 1 ? 200 : level == 2 ? 500 : level < 7 ? 1000 : 2000;
    // Level 1 gives 5 repeats, and the cap of 15 is reached at level 6.
    plan.timing_repeats = std::min(3 + 2 * level, 15);
    plan.allocation_rounds = 4 * level;
    // 90 seconds at level 1, 180 at level 4. CheckSplit and CheckDeterminism give this limit to
    // each child they start, not to the check as a whole.
    plan.timeout_seconds = 60u + 30u * static_cast<unsigned>(level);
    return plan;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The position of an entry decides when it runs.
const std::vector<Check>& AllChecks() {
    static const std::vector<Check> checks{
        {"open", "statuses announced at open; outputs announced steady hold their value",
         CheckOpen},
        {"buffers",
         "rates x blocks, fixed and varying: every output written, finite, nothing past the run, "
         "inputs untouched",
         CheckBuffers},
        {"settings",
         "every list item and every sample setting changes the output for some ordinary input",
         CheckSettings},
        {"split", "the same render cut into other blocks or at event times is bit-identical",
         CheckSplit},
        {"determinism", "two runs and two instances give identical output", CheckDeterminism},
        {"hostile",
         "random pin-change streams with hostile values, then recovery on ordinary input",
         CheckHostile},
        {"realtime",
         "no heap allocation or free, lock, sleep or blocking call in any audio-thread call: "
         "every process call from the first, with pin changes, sleep and resume",
         CheckRealtime},
        {"lifecycle", "create/open/close many times without a leak", CheckLifecycle},
        {"instances", "200 instances open at once", CheckMany},
        {"subnormal-values",
         "no subnormal output after a loud burst fades to silence, judged by value on any "
         "processor",
         CheckSubnormalValues},
        {"subnormal", "subnormal input costs at most 2x normal input", CheckSubnormal},
        {"sleep", "outputs at zero when asking for sleep, resumed on change", CheckSleep},
        {"absurd-rates", "rates of 0, negative, NaN, infinite or huge neither crash nor hang",
         CheckAbsurdRates},
    };
    return checks;
}

}  // namespace vxvalidate
