/*
 * Gives the checks their common plumbing: deriving seeds, running a body in a child process,
 * turning the child's outcome into a pass or a failure, and comparing recorded output. Samples
 * travel from child to parent as raw float bytes in a string, so Serialise and Deserialise have to
 * agree on the layout, and FirstDifference turns a float's position back into an output and a
 * sample number. The remaining helpers read pin descriptions and scenarios to word the messages
 * and to list the settings worth trying.
 */
#include "CheckSupport.h"

#include <cstring>
#include <sstream>

namespace vxvalidate {

// Unsigned arithmetic wraps, so the result depends on the two arguments alone and the same run
// seed reproduces a check's input; the shifts carry high bits down, so that neighbouring salts
// give values that look unrelated.
uint64_t Mix(uint64_t seed, uint64_t salt) {
    uint64_t x =
        seed * 0x9E3779B97F4A7C15ull + salt * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
}

CheckResult Passed(std::string note) { return {State::kPassed, std::move(note)}; }
CheckResult Failed(std::string message) { return {State::kFailed, std::move(message)}; }

// A child's outcome as a check result: crashes and hangs with where the child last stood.
CheckResult FromOutcome(const ChildOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::kPassed:
            return Passed(outcome.text);
        case Kind::kFailed:
            return Failed(outcome.text);
        case Kind::kCrashed:
            return Failed(
                "crashed" +
                (outcome.signal ? " with " + SignalText(outcome.signal) : ": " + outcome.text) +
                (outcome.progress.empty() ? "" : " | " + outcome.progress));
        case Kind::kTimedOut:
            return Failed("did not finish in time (hang or runaway cost)" +
                          (outcome.progress.empty() ? "" : std::string(" | ") + outcome.progress));
    }
    return Failed("unknown outcome");
}

CheckResult InChild(const CheckContext& context, const std::function<std::string()>& body) {
    return FromOutcome(RunInChild(body, context.plan.timeout_seconds));
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Output samples, every output pin one after the other, as bytes for the parent.
std::string Serialise(const std::vector<std::vector<float>>& outputs) {
    std::string bytes;
    for (const auto& output : outputs) {
        bytes.append(reinterpret_cast<const char*>(output.data()), output.size() * sizeof(float));
    }
    return bytes;
}

std::vector<float> Deserialise(const std::string& bytes) {
    // Integer division drops trailing bytes that do not fill a float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The first sample at which two renders differ bit for bit, described; empty when equal.
std::string FirstDifference(const std::string& a, const std::string& b, uint32_t length,
                            const std::vector<std::string>& output_names) {
    // Comparing bytes makes identical NaN patterns count as equal and +0 differ from -0.
    if (a == b) return {};
    if (a.size() != b.size()) return "different lengths";
    const std::vector<float> x = Deserialise(a);
    const std::vector<float> y = Deserialise(b);
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) {
            // Outputs lie end to end, length samples each: with length 100, index 250 is sample 50
            // of output 2. A length of 0 leaves the plain index.
            const size_t output = length ? i / length : 0;
            std::ostringstream text;
            text.precision(9);
            text << "output '" << (output < output_names.size() ? output_names[output] : "?")
                 << "' sample " << (length ? i % length : i) << ": " << x[i] << " against " << y[i];
            return text.str();
        }
    }
    return {};
}

std::vector<std::string> OutputNames(const CheckContext& context) {
    std::vector<std::string> names;
    for (const vxhost::PinDescription& pin : context.pins) {
        if (pin.IsOutput() && pin.IsSample()) names.push_back(pin.name);
    }
    return names;
}

std::string EventList(const Scenario& scenario, size_t limit) {
    std::ostringstream text;
    text << scenario.events.size() << " events";
    for (size_t i = 0; i < scenario.events.size() && i < limit; ++i) {
        text << (i ? "; " : ": ") << DescribeEvent(scenario.events[i]);
    }
    if (scenario.events.size() > limit) text << "; ...";
    return text.str();
}

std::vector<std::vector<int32_t>> ListVariations(const CheckContext& context, int32_t skip) {
    ScenarioBuilder builder(context.pins, 1, 0);
    // The first set is the builder's untouched initial values; each later one copies it and
    // changes a single list, so lists of 3 and 2 items, defaults included, give 1 + 2 + 1 = 4 sets
    // rather than 6.
    std::vector<std::vector<int32_t>> sets{builder.Take().initial_value};
    for (const vxhost::PinDescription& pin : context.pins) {
        if (pin.index == skip || !builder.IsListInput(pin.index)) continue;
        for (const auto& item : pin.items) {
            if (item.value == pin.DefaultItem()) continue;
            sets.push_back(sets[0]);
            sets.back()[static_cast<size_t>(pin.index)] = item.value;
        }
    }
    return sets;
}

std::string ItemLabel(const vxhost::PinDescription& pin, int32_t value) {
    for (const auto& item : pin.items) {
        if (item.value == value) return "'" + item.label + "'";
    }
    return std::to_string(value);
}

}  // namespace vxvalidate
