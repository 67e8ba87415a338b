// Runs a program as a user would, for the tests of the command-line tool: in a folder of the
// test's choosing, with its standard output and error captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vxtest {

struct ProgramRun {
    int status = -1;    // the exit status; -1 when the program did not exit (a signal)
    std::string out;    // standard output
    std::string err;    // standard error
    long peak_kib = 0;  // the most resident memory it held, in KiB
    // Bytes it read through system calls (files, pipes), as Linux counts them in /proc; -1
    // where that is not known.
    int64_t bytes_read = -1;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs args[0] with the arguments that follow, in `dir` (the current folder when empty). Its
// output goes through files `scratch`.stdout and `scratch`.stderr, removed afterwards, so
// neither is a terminal.
inline ProgramRun RunProgram(std::vector<std::string> args, const std::string& dir,
                             const std::string& scratch) {
    const std::string out_path = scratch + ".stdout";
    const std::string err_path = scratch + ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ProgramRun run;
    // Its counts are read while it is still there to read, exited but not yet waited for.
    siginfo_t exited{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) == 0) {
        std::istringstream io(ReadText("/proc/" + std::to_string(pid) + "/io"));
        std::string name;
        int64_t value = 0;
        while (io >> name >> value) {
            if (name == "rchar:") run.bytes_read = value;
        }
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out_path);
    run.err = ReadText(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return run;
}

}  // namespace vxtest
