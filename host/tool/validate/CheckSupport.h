// What the checks share: seeds derived per check, results from child processes, output
// serialisation for comparing renders across processes, and the check functions themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Checks.h"
#include "Child.h"

namespace vxvalidate {

using Kind = ChildOutcome::Kind;
using State = CheckResult::State;

// A seed for one use within a check, derived from the run's seed and a salt naming the use.
uint64_t Mix(uint64_t seed, uint64_t salt);

CheckResult Passed(std::string note = {});
CheckResult Failed(std::string message);
// A child's outcome as a check result: crashes and hangs with where the child last stood.
CheckResult FromOutcome(const ChildOutcome& outcome);
// Runs `body` in a child with the level's time limit.
CheckResult InChild(const CheckContext& context, const std::function<std::string()>& body);

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b);

// Output samples, every output pin one after the other, as bytes for the parent.
std::string Serialise(const std::vector<std::vector<float>>& outputs);
std::vector<float> Deserialise(const std::string& bytes);
// The first sample at which two renders differ bit for bit, described; empty when equal.
std::string FirstDifference(const std::string& a, const std::string& b, uint32_t length,
                            const std::vector<std::string>& output_names);

std::vector<std::string> OutputNames(const CheckContext& context);
// "N events: @t pin p ..." with at most `limit` events spelled out.
std::string EventList(const Scenario& scenario, size_t limit = 12);

// List settings, as initial values per pin: every list at its default, then each non-default
// item of each list with the others at their defaults (an item may matter only in some mode
// of another list). The list `skip` keeps its default throughout.
std::vector<std::vector<int32_t>> ListVariations(const CheckContext& context, int32_t skip = -1);
// "'LP'": the item's label, or the bare value when no item has it.
std::string ItemLabel(const vxhost::PinDescription& pin, int32_t value);

CheckResult CheckOpen(const CheckContext& context);
CheckResult CheckBuffers(const CheckContext& context);
CheckResult CheckSleep(const CheckContext& context);
CheckResult CheckSettings(const CheckContext& context);
CheckResult CheckSplit(const CheckContext& context);
CheckResult CheckDeterminism(const CheckContext& context);
CheckResult CheckHostile(const CheckContext& context);
CheckResult CheckAbsurdRates(const CheckContext& context);
CheckResult CheckMany(const CheckContext& context);
CheckResult CheckRealtime(const CheckContext& context);
CheckResult CheckLifecycle(const CheckContext& context);
CheckResult CheckSubnormalValues(const CheckContext& context);
CheckResult CheckSubnormal(const CheckContext& context);

}  // namespace vxvalidate
