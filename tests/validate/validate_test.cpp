// `vxhost validate` catches each deliberately broken module with the check meant for it, and
// passes the same module built without a fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

struct Validation {
    int status = -1;
    nlohmann::json report;
};

// Runs `vxhost validate --json` on one module file and reads its report.
Validation Validate(const std::string& module, const std::vector<std::string>& options,
                    const char* level = "1") {
    std::vector<std::string> args{
        VXHOST_TOOL, "validate", std::string(VX_MODULE_DIR) + "/" + module + ".so",
        "--json",    "--level",  level};
    args.insert(args.end(), options.begin(), options.end());
    const vxtest::ProgramRun run =
        vxtest::RunProgram(args, "", "/tmp/vxhost-validate-test-" + std::to_string(::getpid()));
    Validation validation;
    validation.status = run.status;
    validation.report = nlohmann::json::parse(run.out, nullptr, false);
    return validation;
}

nlohmann::json CheckResult(const Validation& validation, const std::string& check) {
    if (validation.report.is_discarded()) return {};
    for (const auto& result : validation.report["modules"][0]["checks"]) {
        if (result["check"] == check) return result;
    }
    return {};
}

// AddressSanitizer builds bring their own allocator (the allocation counter stands down),
// turn a crash into the sanitizer's report and exit status instead of a signal, and time
// instrumented code: faults those change are only looked for in plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

struct FaultCase {
    const char* module;
    const char* check;    // the check meant to catch the fault
    const char* message;  // a piece of what it must say
    bool plain_build_only = false;
};

const FaultCase kFaults[] = {
    {"broken_unwritten", "buffers", "was not written"},
    {"broken_allocates", "realtime", "heap allocation", true},
    {"broken_nan", "buffers", "for finite input"},
    {"broken_crash_on_one", "buffers", "crashed with signal", true},
    {"broken_block_dependent", "split", "differ from"},
    {"broken_subnormal", "subnormal", "the cost of normal input", true},
    {"broken_lazy_resize", "realtime", "heap allocation", true},
    {"broken_rebuild_on_change", "realtime", "heap allocation", true},
    {"broken_ignored_list", "settings", "list 'Gain': items 'half' and 'unity'"},
    {"broken_block_smoothing", "split", "differ from"},
    {"broken_leaks", "lifecycle", "leak: the heap grew", true},
    {"broken_decay_subnormal", "subnormal-values", "is subnormal"},
    {"broken_locks", "realtime", "lock wait", true},
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.module; }

class FaultCaught : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultCaught, ByTheCheckMeantForIt) {
    const FaultCase& fault = GetParam();
    if (kSanitizerBuild && fault.plain_build_only)
        GTEST_SKIP() << "needs a build without sanitizers";
    // At the default level, the one a module author runs.
    const Validation validation = Validate(fault.module, {"--check", fault.check}, "3");
    ASSERT_FALSE(validation.report.is_discarded()) << fault.module;
    const nlohmann::json result = CheckResult(validation, fault.check);
    ASSERT_FALSE(result.is_null()) << fault.module;
    const std::string note = result["message"];
    if (result["result"] == "SKIP" && note.starts_with("not judged: this processor")) {
        // Only a processor that pays for subnormal arithmetic shows the fault in its cost.
        GTEST_SKIP() << note;
    }
    EXPECT_EQ(validation.status, 1) << fault.module;
    EXPECT_EQ(result["result"], "FAIL") << fault.module;
    const std::string message = result["message"];
    EXPECT_NE(message.find(fault.message), std::string::npos) << message;
    // The failure line carries a reproducer.
    EXPECT_NE(message.find("seed"), std::string::npos) << message;
    EXPECT_NE(message.find("rerun: vxhost validate"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(BrokenModules, FaultCaught, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.module).substr(7); });

// Every check, run on the same module built without a fault: a check that fails here would
// blame modules for its own mistakes.
TEST(ValidateTest, ModuleWithoutFaultPassesEveryCheck) {
    const Validation validation = Validate("broken_none", {});
    ASSERT_FALSE(validation.report.is_discarded());
    EXPECT_EQ(validation.status, 0) << validation.report.dump(2);
    for (const auto& result : validation.report["modules"][0]["checks"]) {
        EXPECT_NE(result["result"], "FAIL") << result.dump();
    }
}

// A module crashing on a block of one is caught wherever blocks of one are run, and the
// block is named in the line.
TEST(ValidateTest, CrashNamesTheBlockThatCausedIt) {
    if (kSanitizerBuild) GTEST_SKIP() << "needs a build without sanitizers";
    const Validation validation = Validate("broken_crash_on_one", {"--check", "buffers"});
    const std::string message = CheckResult(validation, "buffers")["message"];
    EXPECT_NE(message.find("block 1,"), std::string::npos) << message;
}

// The rerun line printed with a failure in a full run gives the same failure alone: every
// check runs in a fresh process, so what ran before it cannot change what it finds (a leak
// once showed only after other checks had moved the allocator's mapping threshold).
TEST(ValidateTest, RerunLineReproducesTheFailureAlone) {
    for (const char* module : {"broken_leaks", "broken_block_smoothing", "broken_ignored_list"}) {
        if (kSanitizerBuild && std::string(module) == "broken_leaks") continue;
        const Validation full = Validate(module, {});
        ASSERT_FALSE(full.report.is_discarded()) << module;
        std::string failed_check;
        std::string message;
        for (const auto& result : full.report["modules"][0]["checks"]) {
            if (result["result"] == "FAIL") {
                failed_check = result["check"];
                message = result["message"];
                break;
            }
        }
        ASSERT_FALSE(failed_check.empty()) << module;
        const size_t rerun = message.find("rerun: vxhost validate ");
        ASSERT_NE(rerun, std::string::npos) << message;
        // The module path has no spaces here: the rerun line splits on them.
        std::vector<std::string> args{VXHOST_TOOL};
        std::istringstream words(message.substr(rerun + std::strlen("rerun: vxhost ")));
        for (std::string word; words >> word;) args.push_back(word);
        args.push_back("--json");
        const vxtest::ProgramRun run =
            vxtest::RunProgram(args, "", "/tmp/vxhost-rerun-test-" + std::to_string(::getpid()));
        const nlohmann::json alone = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(alone.is_discarded()) << run.out << run.err;
        const auto& checks = alone["modules"][0]["checks"];
        ASSERT_EQ(checks.size(), 2u) << alone.dump(2);  // load, then the check named
        EXPECT_EQ(checks[1]["check"], failed_check);
        EXPECT_EQ(checks[1]["result"], "FAIL") << module;
        EXPECT_EQ(std::string(checks[1]["message"]), message) << module;
    }
}

// A faulty profile is refused at load, naming the file, the line and the problem.
TEST(ValidateTest, FaultyProfileIsRefusedWithFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"# comment\nsteady-pin Nope\n", ":2: the module has no input pin named 'Nope'"},
        {"steady-pin Out\n", ":1: the module has no input pin named 'Out'"},
        {"fast-pin Gain\n", ":1: unknown declaration 'fast-pin'"},
        {"shared-generator Gain\n", ":1: shared-generator takes no pin"},
    };
    const std::string path = "/tmp/vxhost-profile-test-" + std::to_string(::getpid()) + ".txt";
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        const Validation validation = Validate("broken_none", {"--profile", path});
        const std::string message = CheckResult(validation, "load")["message"];
        EXPECT_EQ(validation.status, 1) << c.text;
        EXPECT_NE(message.find(path + c.message), std::string::npos) << message;
    }
    std::remove(path.c_str());
    // The same declarations as options: a pin that is not there is refused too.
    const Validation option = Validate("broken_none", {"--steady-pin", "Nope"});
    EXPECT_EQ(option.status, 1);
}

TEST(ValidateTest, UnknownCheckIsAUsageError) {
    const Validation validation = Validate("broken_none", {"--check", "no-such-check"});
    EXPECT_EQ(validation.status, 2);
}

}  // namespace

namespace {

// A module that crashes during `vxhost render` is named in one line with the call and the
// signal, and the crash still ends the program as a crash.
TEST(RenderTest, ModuleCrashIsReportedInOneLine) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer reports the crash itself";
    const std::string work = "/tmp/vxhost-crash-test-" + std::to_string(::getpid());
    const vxtest::ProgramRun run = vxtest::RunProgram(
        {VXHOST_TOOL, "render", std::string(VX_MODULE_DIR) + "/broken_crash_on_one.so", "In=0V",
         "-l", "64smp", "-b", "1", "-o", work + ".wav"},
        "", work);
    EXPECT_EQ(run.status, -1) << run.err;
    EXPECT_NE(run.err.find("broken_crash_on_one.so crashed in process call 1 (samples 0 to 0) "
                           "with signal 11"),
              std::string::npos)
        << run.err;
}

}  // namespace
