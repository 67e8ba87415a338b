// The checks of `vxhost validate`. Each runs its work in one or more child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Profile.h"
#include "Rig.h"
#include "vxhost/Host.h"

namespace vxvalidate {

// How much each check does; higher levels run longer and wider.
struct LevelPlan {
    std::vector<float> rates;
    std::vector<int32_t> blocks;
    uint32_t min_samples = 0;      // per rate and block combination
    int32_t hostile_calls = 0;     // process calls of random pin-change streams
    uint32_t split_length = 0;     // samples of the block-cutting comparison
    int32_t lifecycle_cycles = 0;  // create/open/close cycles of the leak check
    int32_t instances = 200;       // instances open at once
    int32_t timing_repeats = 0;    // repeats of each timing (the median counts)
    int32_t allocation_rounds = 0;
    unsigned timeout_seconds = 0;  // per child process
};

LevelPlan PlanFor(int level, uint64_t seed);

struct CheckContext {
    std::string path;
    std::shared_ptr<vxhost::ModuleLibrary> library;
    std::vector<vxhost::PinDescription> pins;
    vxhost::ModuleIdentity identity;
    ModuleProfile profile;
    LevelPlan plan;
    int level = 1;
    uint64_t seed = 1;
};

struct CheckResult {
    // A warning is a doubt that does not fail the run (metadata an author may not supply).
    enum class State { kPassed, kFailed, kSkipped, kWarning } state = State::kPassed;
    std::string message;  // a failure with its reproducer, a warning, or a note
};

struct Check {
    const char* name;
    const char* summary;
    CheckResult (*run)(const CheckContext&);
};

const std::vector<Check>& AllChecks();

}  // namespace vxvalidate
