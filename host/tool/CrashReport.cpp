#include "CrashReport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vxhost/Render.h"

namespace vxtool {

namespace {

// Only async-signal-safe calls from here on: the line is built in a fixed buffer.
struct Line {
    char text[512];
    size_t size = 0;
    void Add(const char* piece) {
        for (; piece != nullptr && *piece != '\0' && size < sizeof text - 1; ++piece)
            text[size++] = *piece;
    }
    void Add(uint64_t number) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0 && size < sizeof text - 1) text[size++] = digits[--count];
    }
};

void OnCrash(int signal) {
    const vxhost::ModuleCall& call = vxhost::CurrentModuleCall();
    Line line;
    line.Add("vxhost: error: ");
    if (call.module != nullptr) {
        line.Add(call.module);
        line.Add(" crashed in process call ");
        line.Add(call.call);
        line.Add(" (samples ");
        line.Add(static_cast<uint64_t>(call.first_sample));
        line.Add(" to ");
        line.Add(static_cast<uint64_t>(call.first_sample + call.frames - 1));
        line.Add(") with signal ");
    } else {
        line.Add("crashed outside a module's process call with signal ");
    }
    line.Add(static_cast<uint64_t>(signal));
    line.Add(" (");
    line.Add(sigdescr_np(signal));
    line.Add("); the render did not finish\n");
    ssize_t ignored = ::write(STDERR_FILENO, line.text, line.size);
    (void)ignored;
    // The signal ends the program as it would have (exit status, core dump).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void ReportModuleCrashes() {
    // A stack overflow in a module leaves no stack for the handler: it gets one of its own.
    static std::vector<char> stack(1 << 16);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace vxtool
