/*
 * Runs a check's body in a child process and turns what comes back into a CheckResult. Findings
 * can cross the process boundary only as one string, so the child flattens them to text with a
 * one-letter prefix, or throws when there are failures. The parent then maps the outcome kind and
 * prefix to a state.
 */
#include "BundleFindings.h"

#include <stdexcept>

#include "../Child.h"

namespace vxvalidate {

namespace {

using State = CheckResult::State;

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

}  // namespace

CheckResult InBundleChild(const BundleContext& context, const std::function<Findings()>& body) {
    // The child's payload: 'P' or 'W' and the message; a failure comes back as an exception.
    const ChildOutcome outcome = RunInChild(
        [&]() -> std::string {
            const Findings found = body();
            // Failures win over warnings and come first in the text: failure "a" with warning "b"
            // reads "a; b". Notes are dropped here.
            if (!found.failures.empty()) {
                std::vector<std::string> all = found.failures;
                all.insert(all.end(), found.warnings.begin(), found.warnings.end());
                throw std::runtime_error(Joined(all));
            }
            if (!found.warnings.empty()) {
                std::vector<std::string> all = found.warnings;
                all.insert(all.end(), found.notes.begin(), found.notes.end());
                return "W" + Joined(all);
            }
            return "P" + Joined(found.notes);
        },
        context.timeout_seconds);
    const std::string where = outcome.progress.empty() ? "" : " | " + outcome.progress;
    switch (outcome.kind) {
        case ChildOutcome::Kind::kPassed:
            if (outcome.text.starts_with("W")) return {State::kWarning, outcome.text.substr(1)};
            // With no notes the payload is just "P", which gives an empty message. The empty test
            // matters because substr(1) throws on an empty string.
            return {State::kPassed, outcome.text.empty() ? "" : outcome.text.substr(1)};
        case ChildOutcome::Kind::kFailed:
            return {State::kFailed, outcome.text};
        case ChildOutcome::Kind::kCrashed:
            // A signal is named when there is one; otherwise the outcome's own text explains the
            // crash. The last progress text follows in either case.
            return {State::kFailed, "crashed" +
                                        (outcome.signal ? " with " + SignalText(outcome.signal)
                                                        : ": " + outcome.text) +
                                        where};
        case ChildOutcome::Kind::kTimedOut:
            return {State::kFailed, "did not finish in time (hang or runaway cost)" + where};
    }
    return {State::kFailed, "unknown outcome"};
}

}  // namespace vxvalidate
