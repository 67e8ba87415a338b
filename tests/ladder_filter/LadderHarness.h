// Helpers for the ladder filter tests: instances with given settings, access to the module's
// state record, and an independent double-precision model of the ladder rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "LadderFilter.h"
#include "ModuleTest.h"

namespace laddertest {

enum Pin : int32_t {
    kSignal = 0,
    kPitch = 1,
    kResonance = 2,
    kZing = 3,
    kType = 4,
    kFilterTap = 5,
    kQTap = 6,
    kEmulate = 7,
    kVersion = 8,
    kBassBoost = 9,
    kOutput = 10,
};

// The two versions of every row, Clear then Furry (their item values on the pin).
using ladder::Version;
inline constexpr Version kVersions[] = {Version::kClear, Version::kFurry};

struct Settings {
    int16_t filter_tap = 3;  // item values: 0..3 = stages 2..5, 4 = X
    int16_t q_tap = 3;
    int16_t emulate = 1;
    int16_t version = 0;
    int16_t type = 0;
    int16_t bass_boost = 2;
    bool streaming = true;
};

inline vxhost::InstanceOptions Options(int32_t block_size = 256, float rate = 44100.0f) {
    vxhost::InstanceOptions options;
    options.sample_rate = rate;
    options.block_size = block_size;
    options.output_fill = vxtest::MarkerNaN();
    return options;
}

inline const std::shared_ptr<vxhost::ModuleLibrary>& Library() {
    static const auto library = vxtest::LoadModule("ladder");
    return library;
}

inline std::unique_ptr<vxhost::Instance> Make(const Settings& s,
                                              vxhost::InstanceOptions options = Options()) {
    auto instance = std::make_unique<vxhost::Instance>(Library(), options);
    instance->SetInitialValue(kFilterTap, s.filter_tap);
    instance->SetInitialValue(kQTap, s.q_tap);
    instance->SetInitialValue(kEmulate, s.emulate);
    instance->SetInitialValue(kVersion, s.version);
    instance->SetInitialValue(kType, s.type);
    instance->SetInitialValue(kBassBoost, s.bass_boost);
    instance->SetInitialStatus(kSignal, s.streaming ? STATUS_STREAMING : STATUS_STEADY);
    instance->Open();
    return instance;
}

// The module's state record (the object lives in the loaded ladder.so; same layout).
inline LadderFilter& State(vxhost::Instance& instance) {
    return *static_cast<LadderFilter*>(static_cast<VXModule_base*>(instance.Object()));
}

// Rows of the variant tables, transcribed here independently of the module's own table.
struct RefStage {
    int coef;  // 0 k, 1 ka, 2 kb, 3 kc
    double a;  // state limit, 0 none
    double b;  // output limit, 0 none
};
struct RefRow {
    std::string name;
    int stages;
    int output;  // 0: X mix
    int mix;
    int feedback;
    float offset;
    float upper;
    float factor;
    bool quadratic;
    bool every_48;
    std::vector<RefStage> stage;
    int key;  // selection key of the row
};

std::vector<RefRow> RefRows();  // 38 rows, analog first (kernel_test.cpp)

// Coefficients as the row's update computes and stores them.
struct RefCoefs {
    float k_formula = 0;  // k as the cutoff formula gives it, before it is held stable
    float k = 0, ka = 0, kb = 0, kc = 0, r = 0, pos = 0, frac = 0;
    int32_t index = 0;
};
RefCoefs RefUpdate(const RefRow& row, float pitch, float resonance, float zing,
                   float two_over_rate);

}  // namespace laddertest
