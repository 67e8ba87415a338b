/*
 * Runs work in forked child processes, so that a crash or a hang there ends the child and comes
 * back as an outcome. The child sends tagged records through a pipe; the parent reads them until
 * the pipe closes, reaps the child, and combines the records with the exit status. The work is
 * either a function called in the fork or this same executable started again with new arguments,
 * which inherits the pipe and the alarm.
 */
#include "Child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vxvalidate {

namespace {

int g_report_fd = -1;  // the pipe to the parent, inside a child

enum Tag : char { kProgress = 'W', kPassed = 'P', kFailed = 'F' };

// A pipe may accept only part of the data, so this loops until all is written. An interrupted
// write is retried; other errors drop the rest silently.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// A record is one tag byte, a four-byte size in host byte order, then the text: "ab" takes 5 + 2 =
// 7 bytes. Without a report descriptor nothing is sent.
void WriteRecord(Tag tag, const std::string& text) {
    if (g_report_fd < 0) return;
    const auto size = static_cast<uint32_t>(text.size());
    char header[5];
    header[0] = tag;
    std::memcpy(header + 1, &size, sizeof size);
    WriteAll(g_report_fd, header, sizeof header);
    WriteAll(g_report_fd, text.data(), text.size());
}

}  // namespace

void ReportProgress(const std::string& text) { WriteRecord(kProgress, text); }
void ReportTo(int fd) { g_report_fd = fd; }
void ReportResult(const std::string& payload) { WriteRecord(kPassed, payload); }

std::string SignalText(int signal) {
    const char* name = strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

namespace {

// The parent's half: reads the child's records until it closes the pipe, then its status.
ChildOutcome Collect(pid_t pid, int fds[2]) {
    ::close(fds[1]);
    std::string received;
    char chunk[65536];
    // Draining the pipe has to come before waitpid: a child with more output than the pipe holds
    // would block in write and never exit.
    for (;;) {
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    ChildOutcome outcome;
    bool finished = false;
    size_t at = 0;
    while (at + 5 <= received.size()) {
        const char tag = received[at];
        uint32_t size;
        std::memcpy(&size, received.data() + at + 1, sizeof size);
        // A child that died in mid-write leaves a cut-off last record, which is ignored.
        if (at + 5 + size > received.size()) break;
        std::string text = received.substr(at + 5, size);
        at += 5 + size;
        if (tag == kProgress) {
            // Later progress replaces earlier, so after a crash this names the last step reported.
            outcome.progress = std::move(text);
        } else {
            finished = true;
            outcome.kind =
                tag == kPassed ? ChildOutcome::Kind::kPassed : ChildOutcome::Kind::kFailed;
            outcome.text = std::move(text);
        }
    }
    // Death by signal outranks a result already received, so a crash after reporting still counts
    // as one.
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
        outcome.kind = outcome.signal == SIGALRM ? ChildOutcome::Kind::kTimedOut
                                                 : ChildOutcome::Kind::kCrashed;
    } else if (!finished) {
        outcome.kind = ChildOutcome::Kind::kCrashed;
        outcome.text = "the child exited with status " + std::to_string(WEXITSTATUS(status)) +
                       " before finishing";
    }
    return outcome;
}

}  // namespace

namespace {

// Forks a child that reports to this process through a pipe, with a time limit; `in_child`
// runs in it, and the child ends when it returns.
ChildOutcome ForkReporting(unsigned timeout_seconds, const std::function<void()>& in_child) {
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (::pipe(fds) != 0) return {ChildOutcome::Kind::kFailed, "cannot make a pipe", "", 0};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {ChildOutcome::Kind::kFailed, "cannot fork", "", 0};
    }
    if (pid == 0) {
        ::close(fds[0]);
        g_report_fd = fds[1];
        ::alarm(timeout_seconds);  // kept across exec
        in_child();
        ::close(fds[1]);
        ::_exit(0);
    }
    return Collect(pid, fds);
}

}  // namespace

ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned timeout_seconds) {
    return ForkReporting(timeout_seconds, [&] {
        Tag tag = kPassed;
        std::string text;
        try {
            text = body();
        } catch (const std::exception& error) {
            // Only exceptions derived from std::exception become a failed record.
            tag = kFailed;
            text = error.what();
        }
        WriteRecord(tag, text);
    });
}

ChildOutcome RunFreshProcess(const std::vector<std::string>& args, unsigned timeout_seconds) {
    return ForkReporting(timeout_seconds, [&] {
        std::vector<std::string> arguments{"vxhost"};
        arguments.insert(arguments.end(), args.begin(), args.end());
        arguments.push_back("--report-fd");
        arguments.push_back(std::to_string(g_report_fd));
        std::vector<char*> argv;
        // These pointers refer into `arguments`, which must not change from here until execv.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only if execv fails, since on success it does not return.
        WriteRecord(kFailed, std::string("cannot run vxhost again: ") + std::strerror(errno));
        ::_exit(127);
    });
}

}  // namespace vxvalidate
