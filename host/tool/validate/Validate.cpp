/*
 * Adds the validate subcommand, which tests each module or LV2 bundle named on the command line
 * and prints the results as lines of text or as one JSON document. A module file is first loaded
 * in a child process. If that succeeds, the tool starts itself again for each chosen check, and
 * that process comes back through RunValidate, turns off into RunOneCheck because it has a report
 * descriptor, and sends its verdict home as a small JSON object. Bundle checks are called directly
 * from the loop over the modules. Every result passes through one lambda that counts it, records
 * it and prints it, and the count of failures decides the exit status.
 */
#include "Validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "../Tool.h"
#include "Checks.h"
#include "Child.h"
#include "vxhost/Files.h"
#if VX_VALIDATE_BUNDLES
#include "bundle/BundleChecks.h"
#endif
#include "vxhost/Render.h"

namespace vxtool {

namespace {

using vxvalidate::CheckResult;
using State = vxvalidate::CheckResult::State;

// The command line parser writes straight into these members, so the initialisers here are the
// defaults that hold when an option is not given. A report_fd of 0 or more turns the whole run
// into a single check reporting to another process.
struct ValidateOptions {
    std::vector<std::string> modules;
    int level = 3;
    uint64_t seed = 1;
    bool json = false;
    // Check names from --check; empty means all of them, which Chosen relies on.
    std::vector<std::string> only;
    std::string profile;  // a profile file other than the one beside the module
    std::vector<std::string> steady_pins, rebuild_pins, silent_pins;
    bool shared_generator = false;
    int report_fd = -1;  // set in a check's own process (RunFreshProcess)
};

// The options that declare a profile, as they were given: passed on to each check's process
// and printed in the rerun line.
std::vector<std::string> ProfileArguments(const ValidateOptions& options) {
    // Option and value go in as separate words, so a pin name with a blank needs no quoting on the
    // way to the new process; only the printed rerun line is quoted. A new profile option has to
    // be added here as well, or the checks would run without it while the load step still saw it.
    // Seed, level and check name are left to the callers.
    std::vector<std::string> args;
    if (!options.profile.empty()) args.insert(args.end(), {"--profile", options.profile});
    for (const std::string& pin : options.steady_pins)
        args.insert(args.end(), {"--steady-pin", pin});
    for (const std::string& pin : options.rebuild_pins)
        args.insert(args.end(), {"--rebuild-pin", pin});
    for (const std::string& pin : options.silent_pins)
        args.insert(args.end(), {"--silent-pin", pin});
    if (options.shared_generator) args.push_back("--shared-generator");
    return args;
}

// The text as one word of a shell command line (the rerun line is meant to be pasted).
std::string ShellQuoted(const std::string& text) {
    // Empty text must take the quoting path, since an unquoted empty word would vanish from the
    // command line and shift the words after it.
    if (text.find_first_of(" '\"\\$`()") == std::string::npos && !text.empty()) return text;
    std::string quoted = "'";
    // Inside single quotes the shell takes every character literally but cannot escape a single
    // quote, so each one closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The module's profile: the file beside it (or named by --profile), then the options.
vxvalidate::ModuleProfile ProfileOf(const ValidateOptions& options, const std::string& path,
                                    const std::vector<vxhost::PinDescription>& pins) {
    // Both sources fill this one object, the file first and the options after it, so options add
    // to what the file declares. Pin names are looked up against pins, which must therefore come
    // from the same module.
    vxvalidate::ModuleProfile profile;
    const std::string file =
        options.profile.empty() ? vxvalidate::ProfilePathFor(path) : options.profile;
    // The file beside the module is optional and passed over when missing. One named by --profile
    // goes to ReadProfile without that test, so a mistyped path is not quietly taken for a module
    // without a profile.
    if (!options.profile.empty() || vxhost::IsRegularFile(file))
        vxvalidate::ReadProfile(file, pins, profile);
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"steady-pin", &options.steady_pins},
        {"rebuild-pin", &options.rebuild_pins},
        {"silent-pin", &options.silent_pins}};
    // The keyword serves twice, as the declaration word of the profile file and, with two dashes
    // in front, as the prefix that tells where the declaration came from, such as "--steady-pin:
    // ".
    for (const auto& [keyword, pins_named] : lists) {
        for (const std::string& pin : *pins_named)
            vxvalidate::Declare(keyword, pin, pins, profile, std::string("--") + keyword + ": ");
    }
    // Set only when the option is present: assigning the option's value outright would let its
    // default of false wipe out a declaration read from the file.
    if (options.shared_generator) profile.shared_generator = true;
    return profile;
}

// One check, in a process of its own started afresh, as its rerun line would start it.
CheckResult RunCheckInFreshProcess(const ValidateOptions& options, const std::string& path,
                                   const std::string& check, unsigned timeout_seconds) {
    // These words must parse back into the same options in the new process. The path is the
    // resolved one, so the check tests the very file that was loaded here, whatever name the user
    // typed.
    std::vector<std::string> args{"validate", path,
                                  "--check",  check,
                                  "--seed",   std::to_string(options.seed),
                                  "--level",  std::to_string(options.level)};
    const std::vector<std::string> profile = ProfileArguments(options);
    args.insert(args.end(), profile.begin(), profile.end());
    const vxvalidate::ChildOutcome outcome = vxvalidate::RunFreshProcess(args, timeout_seconds);
    // Passed here means that the process delivered a report, not that the check succeeded:
    // RunOneCheck sends a failed check's verdict the same way, and the JSON text tells them apart.
    if (outcome.kind == vxvalidate::ChildOutcome::Kind::kPassed) {
        // With exceptions switched off, text that is not JSON gives a discarded value, which is
        // not an object. It then falls through to the failure below, so a lost report cannot count
        // as a pass.
        const nlohmann::json result = nlohmann::json::parse(outcome.text, nullptr, false);
        if (result.is_object() && result.contains("result") && result.contains("message")) {
            const std::string word = result["result"];
            const State state = word == "PASS"   ? State::kPassed
                                : word == "SKIP" ? State::kSkipped
                                                 : State::kFailed;
            return {state, result["message"]};
        }
        return {State::kFailed, "the check's process sent no result"};
    }
    if (outcome.kind == vxvalidate::ChildOutcome::Kind::kFailed)
        return {State::kFailed, outcome.text};
    // What remains is a timeout or a crash, where the process could send no verdict. The signal is
    // named if there was one, and the last progress text follows after a bar to show how far the
    // check had got.
    return {State::kFailed,
            std::string(outcome.kind == vxvalidate::ChildOutcome::Kind::kTimedOut
                            ? "the check did not finish in time"
                            : "the check's process crashed") +
                (outcome.signal ? " with " + vxvalidate::SignalText(outcome.signal) : "") +
                (outcome.progress.empty() ? "" : " | " + outcome.progress)};
}

constexpr const char* kFooter =
    R"(Each check runs in a fresh process of its own, started as its rerun line starts it,
and the module's code in child processes of that: a crash is reported with its signal, a
hang when the child overruns its time. A failure line ends with a reproducer (rate, block,
seed and the events delivered) and the command that reruns that check alone. Level 1 takes
seconds per module; each level runs longer and wider, with more seeds.

What a module promises beyond the common contract is read from MODULE.validate.txt beside
the module file (vx_add_module copies the module folder's validate.txt there), one
declaration per line, or given by the options above:
  steady-pin NAME      read only at run starts or ends: held steady where block cutting
                       is compared
  rebuild-pin NAME     a change rebuilds a buffer by design: held steady where allocations
                       are counted
  silent-pin NAME      a setting that by design does not change the sound
  shared-generator     instances draw from one generator shared by the process at open)";

// These words are also the format between the processes: RunCheckInFreshProcess compares against
// them, so a word changed here must be changed there too.
const char* StateWord(State state) {
    switch (state) {
        case State::kPassed:
            return "PASS";
        case State::kFailed:
            return "FAIL";
        case State::kSkipped:
            return "SKIP";
        case State::kWarning:
            return "WARN";
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new state has no word.
    return "?";
}

// Gives the name for the result column: /x/echo.lv2/ loses its trailing slash, then its folder,
// then its suffix, and becomes echo. The path is taken by value because it is trimmed in place.
std::string ShortName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* suffix : {".so", ".lv2"}) {
        // The length test keeps a name that is nothing but .lv2 from shrinking to an empty one.
        // The suffixes are tried in turn on the same name, so a.lv2.so loses both and becomes a.
        if (name.size() > 4 && name.ends_with(suffix)) name.resize(name.size() - strlen(suffix));
    }
    return name;
}

// The names --check accepts: the module checks, and the bundle checks where they are built.
std::vector<std::string> CheckNames() {
    std::vector<std::string> names;
    for (const vxvalidate::Check& check : vxvalidate::AllChecks()) names.push_back(check.name);
#if VX_VALIDATE_BUNDLES
    // In a build without bundle support these names are missing from the list, so RunValidate
    // rejects them as unknown instead of accepting a check it cannot run.
    for (const vxvalidate::BundleCheck& check : vxvalidate::AllBundleChecks())
        names.push_back(check.name);
#endif
    return names;
}

// The name must match in full; the search compares the text of check with each string, not its
// pointer.
bool Chosen(const ValidateOptions& options, const char* check) {
    return options.only.empty() ||
           std::find(options.only.begin(), options.only.end(), check) != options.only.end();
}

// An argument that names an LV2 bundle folder rather than a module file.
bool LooksLikeBundle(const std::string& argument) {
    // Receives the error of the directory test, so an argument that is no path at all, such as a
    // bare module name, gives false instead of an exception.
    std::error_code error;
    // Only this copy loses its trailing slashes, so that echo.lv2/ still ends in the suffix; the
    // file system is asked about the argument as given.
    std::string name = argument;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return std::filesystem::is_directory(argument, error) &&
           (name.ends_with(".lv2") ||
            std::filesystem::is_regular_file(std::filesystem::path(argument) / "manifest.ttl"));
}

// In a check's own process: runs the one check asked for and reports its result to the
// process that started it.
int RunOneCheck(const ValidateOptions& options, const std::vector<std::string>& module_dirs) {
    // Comes before anything that can fail, so that even a module that does not load has its
    // failure reported to the waiting process.
    vxvalidate::ReportTo(options.report_fd);
    CheckResult result;
    // Everything from finding the file to running the check is inside the try, so an exception
    // from any step becomes a FAIL with its message. The at() calls belong to this: an empty list
    // throws and is reported, where plain indexing would be undefined.
    try {
        const std::string path =
            vxhost::ResolveModulePath(options.modules.at(0), ".", ModuleDirs(module_dirs));
        vxvalidate::CheckContext context;
        context.path = path;
        context.level = options.level;
        context.seed = options.seed;
        context.plan = vxvalidate::PlanFor(options.level, options.seed);
        context.library = vxhost::ModuleLibrary::Load(path);
        context.identity = context.library->Identity();
        context.pins = context.library->Pins();
        // Needs the pins read just above, because the profile's declarations are matched against
        // them.
        context.profile = ProfileOf(options, path, context.pins);
        for (const vxvalidate::Check& check : vxvalidate::AllChecks()) {
            if (check.name == options.only.at(0)) result = check.run(context);
        }
    } catch (const std::exception& error) {
        result = {State::kFailed, error.what()};
    }
    vxvalidate::ReportResult(
        nlohmann::json{{"result", StateWord(result.state)}, {"message", result.message}}.dump());
    // Zero even when the check failed: the verdict is in the report, and the starting process
    // turns failures into its own exit status.
    return 0;
}

// Returns 0 when nothing failed, 1 when any check or load failed and 2 when --check names an
// unknown check, in which case no module is touched.
int RunValidate(const ValidateOptions& options, const std::vector<std::string>& module_dirs) {
    const std::vector<std::string> names = CheckNames();
    for (const std::string& name : options.only) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            std::cerr << "vxhost: error: no check named '" << name
                      << "' (see vxhost validate --help)\n";
            return 2;
        }
    }
    // Must stay ahead of all the code that prints: a check's own process answers through its
    // descriptor, and the starting process prints the line for it.
    if (options.report_fd >= 0) return RunOneCheck(options, module_dirs);
    const vxvalidate::LevelPlan plan = vxvalidate::PlanFor(options.level, options.seed);
    std::string profile_text;
    // Each word brings its own leading blank, so the text can be appended to a rerun line as it
    // is, and is simply empty when no profile option was given.
    for (const std::string& argument : ProfileArguments(options))
        profile_text += " " + ShellQuoted(argument);
    // The ordered type keeps the keys in the order they are set here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json report;
    report["level"] = options.level;
    report["seed"] = options.seed;
    report["modules"] = nlohmann::ordered_json::array();
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& module : options.modules) {
        const bool bundle = LooksLikeBundle(module);
        const std::string path =
            bundle ? module : vxhost::ResolveModulePath(module, ".", ModuleDirs(module_dirs));
        const std::string name = ShortName(path);
        nlohmann::ordered_json entry;
        entry["module"] = module;
        entry["file"] = path;
        entry["checks"] = nlohmann::ordered_json::array();
        // Works on the counters of the whole run and on the entry of the current module. The entry
        // is copied into the report when it is pushed there, so a result noted after that would be
        // missing from the JSON.
        auto note = [&](const std::string& check, const CheckResult& result, double seconds) {
            // A warning does not fail the run: it counts with the passes.
            if (result.state == State::kPassed || result.state == State::kWarning) ++passed;
            if (result.state == State::kFailed) ++failed;
            if (result.state == State::kSkipped) ++skipped;
            std::string message = result.message;
            // Loading gets no rerun command, since it is a step of this loop that happens whatever
            // --check says. For other failures, the file /m/my echo.so at the defaults gives:
            // vxhost validate '/m/my echo.so' --check NAME --seed 1 --level 3, then the profile
            // options.
            if (result.state == State::kFailed && check != "load") {
                message += " | rerun: vxhost validate " + ShellQuoted(path) + " --check " + check +
                           " --seed " + std::to_string(options.seed) + " --level " +
                           std::to_string(options.level) + profile_text;
            }
            // Since each inner pair starts with a string, the JSON library builds an object from
            // them, not an array of arrays. Seconds are rounded to thousandths: 1.23456 becomes
            // 1235 / 1000, or 1.235.
            entry["checks"].push_back({{"check", check},
                                       {"result", StateWord(result.state)},
                                       {"seconds", std::round(seconds * 1000.0) / 1000.0},
                                       {"message", message}});
            // With --json nothing is printed along the way, so that standard output holds a single
            // document.
            if (!options.json) {
                std::printf("%s  %-10s %-16s %6.2f s  %s\n", StateWord(result.state), name.c_str(),
                            check.c_str(), seconds, message.c_str());
                // Shows each line as soon as its check ends, even into a pipe, where output is
                // otherwise held back until a buffer fills.
                std::fflush(stdout);
            }
        };

        if (bundle) {
#if VX_VALIDATE_BUNDLES
            const vxvalidate::BundleContext bundle_context{path, options.level, options.seed,
                                                           plan.timeout_seconds};
            for (const vxvalidate::BundleCheck& check : vxvalidate::AllBundleChecks()) {
                if (!Chosen(options, check.name)) continue;
                const auto clock = std::chrono::steady_clock::now();
                CheckResult result;
                // Caught for each check separately, so one that throws is noted as failed and the
                // next still runs.
                try {
                    result = check.run(bundle_context);
                } catch (const std::exception& error) {
                    result = {State::kFailed, error.what()};
                }
                note(check.name, result,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - clock)
                         .count());
            }
#else
            // Counts as a failure, so a build that cannot test bundles does not end with status 0
            // as if it had.
            note("lv2-bundle", {State::kFailed, "this vxhost was built without lilv"}, 0.0);
#endif
            report["modules"].push_back(entry);
            continue;
        }

        // Loading comes first, in a child too: a damaged file may crash the loader. The
        // module's profile is read there too, so that a faulty one is reported like a load
        // failure.
        auto clock = std::chrono::steady_clock::now();
        const vxvalidate::ChildOutcome loaded = vxvalidate::RunInChild(
            [&]() -> std::string {
                auto library = vxhost::ModuleLibrary::Load(path);
                const vxhost::ModuleIdentity identity = library->Identity();
                // The result is dropped, as nothing but the returned text leaves the child; each
                // check's process builds its profile again in RunOneCheck.
                ProfileOf(options, path, library->Pins());
                return identity.name + " (" + identity.identifier + ")";
            },
            plan.timeout_seconds);
        CheckResult load;
        if (loaded.kind == vxvalidate::ChildOutcome::Kind::kPassed) {
            load = {State::kPassed, loaded.text};
        } else if (loaded.kind == vxvalidate::ChildOutcome::Kind::kFailed) {
            load = {State::kFailed, loaded.text};
        } else {
            load = {State::kFailed,
                    "loading crashed or hung" +
                        (loaded.signal ? " with " + vxvalidate::SignalText(loaded.signal) : "")};
        }
        note("load", load,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count());
        // A module that does not load counts as one failure, not one for each check. Its entry is
        // still recorded, without the name and identifier that are read further down.
        if (load.state == State::kFailed) {
            report["modules"].push_back(entry);
            continue;
        }
        {
            // Loaded in this process only after the child has shown that loading works. The braces
            // drop the handle before the checks start.
            auto library = vxhost::ModuleLibrary::Load(path);
            const vxhost::ModuleIdentity identity = library->Identity();
            entry["name"] = identity.name;
            entry["identifier"] = identity.identifier;
        }
        // Every check in a process of its own, started as its rerun line starts it: what one
        // check leaves behind (heap, library state) cannot change what another finds.
        for (const vxvalidate::Check& check : vxvalidate::AllChecks()) {
            if (!Chosen(options, check.name)) continue;
            // Taken before the process is started, so the time shown includes starting it and
            // loading the module there.
            clock = std::chrono::steady_clock::now();
            // The check's process runs the module in children with time limits of their own, so
            // its own limit has to be far longer, or it would be stopped before it could report a
            // hung child: a plan of 30 s gives it 600 s.
            const CheckResult result =
                RunCheckInFreshProcess(options, path, check.name, 20 * plan.timeout_seconds);
            note(check.name, result,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count());
        }
        report["modules"].push_back(entry);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report["checks_passed"] = passed;
    report["checks_failed"] = failed;
    report["checks_skipped"] = skipped;
    report["seconds"] = std::round(seconds * 100.0) / 100.0;
    if (options.json) {
        std::cout << report.dump(2) << "\n";
    } else {
        std::printf(
            "validate: %d checks passed, %d checks failed, %d skipped in %.1f s (level %d, seed "
            "%llu)\n",
            passed, failed, skipped, seconds, options.level,
            static_cast<unsigned long long>(options.seed));
    }
    std::fflush(stdout);
    // Skipped checks do not affect the status, so a run where everything was skipped still returns
    // 0.
    return failed > 0 ? 1 : 0;
}

}  // namespace

// Parsing happens after this function has returned, so the options live in a shared pointer, which
// the returned closure holds. The module folders are captured by reference: the caller must keep
// that vector alive until the command has run, and folders added to it before then are seen.
Subcommand AddValidateCommand(CLI::App& app, const std::vector<std::string>& module_dirs) {
    auto options = std::make_shared<ValidateOptions>();
    CLI::App* validate = app.add_subcommand(
        "validate",
        "Test battery for any module built with vx_sdk: buffers, rates and blocks, block "
        "cutting, determinism, hostile events, real-time safety, leaks, subnormals, sleep");
    // Given as a function, so the check tables are read when the help is printed, not at every
    // start of the tool.
    validate->footer([] {
        std::string text = std::string(kFooter) + "\n\nChecks:\n";
        // Pads the name to 18 columns but leaves at least one blank: a name of 4 characters gets
        // 14, one of 17 gets 1, and a longer one also gets 1 and pushes its summary to the right.
        auto line = [&](const char* name, const char* summary) {
            text += "  " + std::string(name) +
                    std::string(18 - std::min<size_t>(17, std::strlen(name)), ' ') + summary + "\n";
        };
        for (const vxvalidate::Check& check : vxvalidate::AllChecks())
            line(check.name, check.summary);
#if VX_VALIDATE_BUNDLES
        text += "\nChecks of an LV2 bundle (a folder ending in .lv2 or holding manifest.ttl):\n";
        for (const vxvalidate::BundleCheck& check : vxvalidate::AllBundleChecks())
            line(check.name, check.summary);
#endif
        return text;
    });
    validate->add_option("MODULE", options->modules, "Module files or names, or LV2 bundle folders")
        ->required();
    validate->add_option("--level", options->level, "1 (quick) to 10 (long and wide); default 3")
        ->check(CLI::Range(1, 10));
    validate->add_option("--seed", options->seed, "Seed of every random choice (default 1)");
    validate->add_flag("--json", options->json, "Print the results as JSON");
    // One file for the whole run: with several modules it replaces the neighbouring profile of
    // each.
    validate->add_option("--profile", options->profile,
                         "The module's profile file (default: MODULE.validate.txt beside it)");
    validate->add_option("--steady-pin", options->steady_pins,
                         "An input read only at run starts or ends: held steady where block "
                         "cutting is compared (repeatable)");
    validate->add_option("--rebuild-pin", options->rebuild_pins,
                         "An input whose change rebuilds a buffer by design: held steady where "
                         "allocations are counted (repeatable)");
    validate->add_option("--silent-pin", options->silent_pins,
                         "A setting that by design does not change the sound (repeatable)");
    validate->add_flag("--shared-generator", options->shared_generator,
                       "Instances draw from one generator shared by the process at open");
    // The empty group name hides the option from the help.
    validate->add_option("--report-fd", options->report_fd)->group("");  // a check's own process
    // Each --check takes exactly one word, so in "--check NAME echo.so" the file stays a MODULE.
    // Repeats are collected, and a comma splits one word into several names.
    validate->add_option("--check", options->only, "Run only this check (repeatable, or NAME,NAME)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',')
        ->allow_extra_args(false);
    return Subcommand{validate, [options, &module_dirs] {
                          const int status = RunValidate(*options, module_dirs);
                          std::fflush(stdout);
                          return status;
                      }};
}

}  // namespace vxtool
