// Runs a piece of the validator in a child process, so that a module that crashes or hangs
// takes only the child with it: the parent reports the signal and where the child last was.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vxvalidate {

struct ChildOutcome {
    enum class Kind { kPassed, kFailed, kCrashed, kTimedOut } kind = Kind::kPassed;
    std::string text;      // the payload of a pass, the message of a failure
    std::string progress;  // the last ReportProgress text of the child
    int signal = 0;
};

// Runs `body` in a forked child with a time limit. The body's return value comes back as the
// payload; a thrown exception as a failure with its message.
ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned timeout_seconds);

// Runs this program again (/proc/self/exe) with `args` in a fresh process with a time limit,
// so that what it does starts from a fresh heap and a fresh library, exactly as when a user
// runs that command line. It reports through the descriptor named by the --report-fd option
// that is appended to `args`: ReportResult sends its payload.
ChildOutcome RunFreshProcess(const std::vector<std::string>& args, unsigned timeout_seconds);

// In a process started by RunFreshProcess: where reports go (the --report-fd option's value).
void ReportTo(int fd);
// In a process started by RunFreshProcess: its result, the payload of a pass.
void ReportResult(const std::string& payload);

// Inside a child: where it stands now (the last text is kept by the parent).
void ReportProgress(const std::string& text);

// "signal 11 (Segmentation fault)".
std::string SignalText(int signal);

}  // namespace vxvalidate
