// The checks of `vxhost validate BUNDLE.lv2`: an LV2 bundle read as a careful host reads it
// (its Turtle, ports and metadata through lilv) and run as one (rates, run lengths,
// re-activation, hostile controls, allocations in run, leaks). Each plug-in of the bundle is
// checked; a message names the plug-in URI and, where one is at fault, the port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../Checks.h"

namespace vxvalidate {

struct BundleContext {
    std::string bundle;  // the bundle folder
    int level = 1;
    uint64_t seed = 1;
    unsigned timeout_seconds = 0;  // per child process
};

struct BundleCheck {
    const char* name;
    const char* summary;
    CheckResult (*run)(const BundleContext&);
};

const std::vector<BundleCheck>& AllBundleChecks();

// The checks, one per file of this folder.
CheckResult CheckBundleTurtle(const BundleContext& context);
CheckResult CheckBundlePorts(const BundleContext& context);
CheckResult CheckBundleMetadata(const BundleContext& context);
CheckResult CheckBundleRealTime(const BundleContext& context);
CheckResult CheckBundleRates(const BundleContext& context);
CheckResult CheckBundleReactivate(const BundleContext& context);
CheckResult CheckBundleHostile(const BundleContext& context);
CheckResult CheckBundleLifecycle(const BundleContext& context);

}  // namespace vxvalidate
