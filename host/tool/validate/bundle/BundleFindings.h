// What one bundle check found, and how it runs in a child process: a plug-in that crashes
// lilv or itself takes only the child with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../Checks.h"
#include "BundleChecks.h"

namespace vxvalidate {

// Failures fail the check; warnings (what lv2lint warns about) show it as WARN without
// failing the run; notes only inform.
struct Findings {
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

// Runs `body` in a child with the context's time limit and turns its findings, or its
// crash, into the check's result. An exception thrown by the body is a failure.
CheckResult InBundleChild(const BundleContext& context, const std::function<Findings()>& body);

}  // namespace vxvalidate
