/*
 * Serves the subcommands with folder lookup, plotting, render progress and text output. Files are
 * written under a PendingFile's temporary name and committed as the last step, so a throw on the
 * way skips the commit. Plotting runs a Python script as a child process and turns its last line
 * of output into the error. Progress and interruption meet in two globals: the signal handler sets
 * a flag that the progress callback turns into an exception, and a second flag remembers whether a
 * progress line must be erased before other text is printed.
 */
#include "Tool.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "vxhost/Files.h"

extern char** environ;

namespace vxtool {

std::string ExecutableDir() {
    char buffer[4096];
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (size <= 0) return ".";
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length.
    std::string path(buffer, static_cast<size_t>(size));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

using vxhost::Error;

// The first existing file wins: beside the executable, then the installed share folder, then the
// path compiled into the build, if one was.
std::string PlotScript() {
    const std::string beside = ExecutableDir() + "/vxplot.py";
    if (vxhost::IsRegularFile(beside)) return beside;
    const std::string installed = ExecutableDir() + "/../share/vxhost/vxplot.py";
    if (vxhost::IsRegularFile(installed)) return installed;
#ifdef VXHOST_PLOT_SCRIPT_SOURCE
    if (vxhost::IsRegularFile(VXHOST_PLOT_SCRIPT_SOURCE)) return VXHOST_PLOT_SCRIPT_SOURCE;
#endif
    throw Error("cannot find the plot script vxplot.py beside " + ExecutableDir() + "/vxhost");
}

bool g_progress_shown = false;
// A volatile sig_atomic_t is what a signal handler may portably write, so the handler does nothing
// but set it; throwing and clean-up happen later in ordinary code.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

// The order of the list is kept from the options through the environment to the built-in folders.
// In VXHOST_MODULE_PATH, empty parts are dropped: "a::b" adds "a" and "b".
std::vector<std::string> ModuleDirs(const std::vector<std::string>& from_options) {
    std::vector<std::string> dirs = from_options;
    if (const char* path = std::getenv("VXHOST_MODULE_PATH")) {
        std::stringstream list(path);
        for (std::string dir; std::getline(list, dir, ':');) {
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    dirs.push_back(ExecutableDir() + "/../modules");
    dirs.push_back(ExecutableDir() + "/../lib/vx/modules");  // an installed vxhost (P/bin)
#ifdef VXHOST_MODULE_DIR
    dirs.push_back(VXHOST_MODULE_DIR);
#endif
    return dirs;
}

void RunPlot(const std::string& mode, const std::string& png, const std::string& title,
             const std::vector<std::string>& arguments) {
    vxhost::PendingFile picture(png);
    RunPlot(mode, picture, title, arguments);
    picture.Commit();
}

void RunPlot(const std::string& mode, const vxhost::PendingFile& picture, const std::string& title,
             const std::vector<std::string>& arguments) {
    const std::string& png = picture.Path();
    const std::string script = PlotScript();
    const char* python_env = std::getenv("VXHOST_PYTHON");
    // Debian's python carries matplotlib; a python3 found first on PATH may not.
    const std::string python =
        python_env != nullptr && *python_env ? python_env : "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0) {
        throw Error("cannot draw '" + png + "': " + python +
                    " is missing (install python3 and python3-matplotlib)");
    }
    std::vector<std::string> words{python, script, mode, picture.TemporaryPath(), title};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so `words` must not grow or change from here until
    // the child has been spawned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw Error("cannot draw '" + png + "': " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go into one pipe, so its messages are kept for the error
    // text instead of reaching the terminal.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // The pipe is emptied before waiting for the child, because a child that filled it would block
    // and never exit. The parent's own write end is closed first; otherwise the read would not see
    // the end of the data.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    // posix_spawn returns its error number instead of setting errno. Checking it this late means
    // both pipe ends are already closed when the error is thrown.
    if (spawned != 0) {
        throw Error("cannot draw '" + png + "': cannot run " + python + ": " +
                    std::strerror(spawned));
    }
    int status = 0;
    // A signal caught by OnInterrupt can break off the wait, which is then simply repeated so that
    // the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The script's last line says what went wrong.
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        const size_t line = output.find_last_of('\n');
        // Output of "Traceback\nValueError: bad\n" is first stripped of its final newline and then
        // cut to "ValueError: bad".
        const std::string why = line == std::string::npos ? output : output.substr(line + 1);
        throw Error("cannot draw '" + png + "': " + (why.empty() ? "the plot script failed" : why));
    }
}

void StopOnInterrupt() {
    // The zeroed flags leave out SA_RESTART, so blocking calls can return EINTR after a signal.
    // The handler also stays installed, so a further signal just sets the flag again.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void ShowProgress(vxhost::RenderOptions& options, const std::string& what) {
    struct State {
        std::string what;
        bool terminal = false;
        float rate = 48000.0f;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point last;
    };
    // Both callbacks outlive this function inside `options`, so they share ownership of the state.
    auto state = std::make_shared<State>();
    state->what = what;
    state->terminal = ::isatty(STDERR_FILENO) != 0;
    state->start = state->last = std::chrono::steady_clock::now();
    options.started = [state](float rate) {
        state->rate = rate;
        // Restarting the clock here keeps the time spent before the render started out of the
        // speed.
        state->start = state->last = std::chrono::steady_clock::now();
    };
    options.progress = [state](int64_t done, int64_t total) {
        // Stopping by throwing lets the unfinished outputs clean up after themselves.
        if (g_interrupted) throw Error("interrupted; no output written");
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - state->start).count();
        // Short renders stay quiet; long ones update a few times a second.
        if (elapsed < 0.5) return;
        const double rate = state->rate;
        // 480000 frames at 48000 Hz are 10 s of audio; done in 2 s, that is a speed of 5.
        const double speed = static_cast<double>(done) / rate / elapsed;  // x real time
        if (!state->terminal) {
            if (done == total) {
                std::fprintf(stderr, "vxhost: %s: %.1f s of audio in %.1f s (%.0fx real time)\n",
                             state->what.c_str(), static_cast<double>(total) / rate, elapsed,
                             speed);
            }
            return;
        }
        // Redraws at most every 100 ms, except for the final call, which must get through to show
        // 100%.
        if (now - state->last < std::chrono::milliseconds(100) && done < total) return;
        state->last = now;
        // The small lower bound avoids a division by zero while nothing has been rendered yet.
        const double left = static_cast<double>(total - done) / rate / std::max(speed, 1e-9);
        // A carriage return and the erase code let each update replace the previous one on the
        // same line.
        std::fprintf(stderr, "\r\033[K%s: %3d%% (%.1f of %.1f s, %.0fx real time, %.0f s left)",
                     state->what.c_str(),
                     static_cast<int>(100 * done / std::max<int64_t>(total, 1)),
                     static_cast<double>(done) / rate, static_cast<double>(total) / rate, speed,
                     std::ceil(left));
        std::fflush(stderr);
        g_progress_shown = true;
    };
}

void EndProgressLine() {
    // The flag is set just where a terminal line is drawn, so a log does not receive the erase
    // code.
    if (!g_progress_shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    g_progress_shown = false;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    vxhost::PendingFile file(path);
    WriteTextFile(file, text);
    file.Commit();
}

void WriteTextFile(const vxhost::PendingFile& file, const std::string& text) {
    FILE* out = std::fopen(file.TemporaryPath().c_str(), "w");
    if (out == nullptr) throw Error("cannot write '" + file.Path() + "': " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // errno is saved before fclose can overwrite it. fclose is checked as well, since buffered
    // text may fail to reach the disk only then.
    const int error = written ? 0 : errno;
    if (std::fclose(out) != 0 || !written) {
        throw Error("cannot write '" + file.Path() +
                    "': " + std::strerror(error != 0 ? error : errno));
    }
}

void Note(const std::string& line) {
    // Erased first, or the note would be appended to a half-drawn progress line.
    EndProgressLine();
    std::fprintf(stderr, "vxhost: %s\n", line.c_str());
}

// `curves` must not be empty, and each curve needs a value for every frequency of the first, whose
// frequencies label the rows. Labels must be in the order of the curves.
std::string ResponseCsv(const std::vector<std::string>& labels,
                        const std::vector<vxhost::ResponseCurve>& curves) {
    std::string text = "frequency_hz";
    for (const std::string& label : labels) {
        std::string clean = label;
        for (char& c : clean) {
            // Replacing these characters spares the header any quoting: "LP,24" becomes the column
            // "LP 24 dB".
            if (c == ',' || c == '"' || c == '\n') c = ' ';
        }
        text += "," + clean + " dB";
    }
    text += "\n";
    char cell[64];
    for (size_t row = 0; row < curves.front().frequency_hz.size(); ++row) {
        std::snprintf(cell, sizeof cell, "%.3f", curves.front().frequency_hz[row]);
        text += cell;
        for (const vxhost::ResponseCurve& curve : curves) {
            std::snprintf(cell, sizeof cell, ",%.4f", curve.magnitude_db[row]);
            text += cell;
        }
        text += "\n";
    }
    return text;
}

}  // namespace vxtool
