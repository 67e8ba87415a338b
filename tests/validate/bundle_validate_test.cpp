// `vxhost validate BUNDLE.lv2` on a bundle of this build, and on copies of it with one fault
// each made in its Turtle: each fault must be caught by the check meant for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;

// Each test reads this bundle or edits a copy of it, never the bundle itself, so the tests do not
// depend on their order.
const std::string kBundle = std::string(VX_LV2_DIR) + "/ladder.lv2";

// The status stays -1 until a run fills it in. A report that is not JSON is held as a discarded
// value, which tests check with is_discarded() before reading it.
struct Validation {
    int status = -1;
    nlohmann::json report;
};

// The options go after the fixed arguments, so a caller can narrow the run with --check and still
// get JSON at level 1.
Validation Validate(const std::string& bundle, const std::vector<std::string>& options) {
    std::vector<std::string> args{VXHOST_TOOL, "validate", bundle, "--json", "--level", "1"};
    args.insert(args.end(), options.begin(), options.end());
    const vxtest::ProgramRun run = vxtest::RunProgram(
        args, "", "/tmp/vxhost-bundle-validate-test-" + std::to_string(::getpid()));
    // With exceptions turned off, output that does not parse gives a discarded value instead of
    // throwing out of the test.
    return {run.status, nlohmann::json::parse(run.out, nullptr, false)};
}

// Looks the check up by name and returns a null value if the report is discarded or does not list
// it. A parsed report must hold at least one module, because operator[] on a const json value does
// not check for a missing key.
nlohmann::json CheckResult(const Validation& validation, const std::string& check) {
    if (validation.report.is_discarded()) return {};
    for (const auto& result : validation.report["modules"][0]["checks"]) {
        if (result["check"] == check) return result;
    }
    return {};
}

// Every check runs on our own bundle and passes, the re-activation check included. Our bundles
// say their license and maintainer.
TEST(BundleValidateTest, BuiltBundlePassesEveryCheck) {
    const Validation validation = Validate(kBundle, {});
    ASSERT_FALSE(validation.report.is_discarded());
    const auto& checks = validation.report["modules"][0]["checks"];
    // The exact count makes a check that drops out of the report fail here, and a new check needs
    // this number raised.
    EXPECT_EQ(checks.size(), 8u) << checks.dump(2);
    // Comparing with FAIL rather than PASS lets a skipped check through.
    for (const auto& result : checks) EXPECT_NE(result["result"], "FAIL") << result.dump();
    // The loop above rules out only FAIL, so missing metadata is looked for in the message text.
    const std::string metadata = CheckResult(validation, "lv2-metadata")["message"];
    EXPECT_EQ(metadata.find("no doap:"), std::string::npos) << metadata;
    EXPECT_EQ(metadata.find("minorVersion"), std::string::npos) << metadata;
}

// What `vxhost lv2` is told of the author lands in the bundle, and silences the warnings.
TEST(BundleValidateTest, AuthorshipGivenToTheWriterLeavesNoMetadataWarning) {
    const fs::path folder = fs::temp_directory_path() /
                            ("vx-authored-bundle-" + std::to_string(::getpid())) / "ladder.lv2";
    fs::remove_all(folder.parent_path());
    const vxtest::ProgramRun written = vxtest::RunProgram(
        {VXHOST_TOOL, "lv2", std::string(VX_MODULE_DIR) + "/ladder.so", "-o", folder.string(),
         "--maintainer", "A. Maintainer", "--license", "http://opensource.org/licenses/isc",
         "--project", "urn:voxhall:project", "--version", "2.3"},
        "", "/tmp/vxhost-bundle-write-test-" + std::to_string(::getpid()));
    ASSERT_EQ(written.status, 0) << written.err;
    const Validation validation = Validate(folder.string(), {"--check", "lv2-metadata"});
    // The report is already in memory, so the folder can go before the expectations run.
    fs::remove_all(folder.parent_path());
    const nlohmann::json result = CheckResult(validation, "lv2-metadata");
    EXPECT_EQ(result["result"], "PASS") << result.dump();
    // The version given to the writer must come back out of the bundle's own text.
    EXPECT_NE(std::string(result["message"]).find("version 2.3"), std::string::npos)
        << result.dump();
}

// Joined cells would make the ladder's plug-in follow the host's buffer size: the writer
// refuses them for a module whose profile holds a pin steady, naming both files.
TEST(BundleValidateTest, JoinedCellsRefusedForAModuleThatDependsOnCuts) {
    const fs::path folder =
        fs::temp_directory_path() / ("vx-joined-bundle-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string ports = (folder / "lv2-ports.txt").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(ports) << "Signal | audio\ncells | joined\n";
    const vxtest::ProgramRun written = vxtest::RunProgram(
        {VXHOST_TOOL, "lv2", std::string(VX_MODULE_DIR) + "/ladder.so", "-o",
         (folder / "ladder.lv2").string(), "--maintainer", "A. Maintainer", "--ports", ports},
        "", (folder / "run").string());
    EXPECT_EQ(written.status, 1);
    EXPECT_NE(written.err.find("'cells | joined'"), std::string::npos) << written.err;
    EXPECT_NE(written.err.find("ladder.validate.txt"), std::string::npos) << written.err;
    // A refusal must leave no bundle behind.
    EXPECT_FALSE(fs::exists(folder / "ladder.lv2"));
    fs::remove_all(folder);
}

struct BrokenBundle {
    const char* name;
    const char* file;     // the Turtle file edited
    const char* replace;  // its first occurrence of this text...
    const char* with;     // ...becomes this
    const char* check;    // the check meant to catch the fault
    const char* message;  // a piece of what it must say
};

const BrokenBundle kBroken[] = {
    {"index_gap", "ladder.ttl", "lv2:index 1 ;", "lv2:index 12 ;", "lv2-ports",
     "urn:voxhall:module:ladder: port indices skip 1"},
    {"default_outside_range", "ladder.ttl", "lv2:default 5.0 ;", "lv2:default 12.5 ;", "lv2-ports",
     "urn:voxhall:module:ladder port 2 (resonance): default 12.5 is outside [0, 10]"},
    {"missing_symbol", "ladder.ttl", "lv2:symbol \"pitch\" ;", "", "lv2-ports",
     "urn:voxhall:module:ladder port 1 (no symbol): no lv2:symbol"},
    {"missing_binary", "manifest.ttl", "vxlv2.so", "missing.so", "lv2-turtle",
     "missing.so does not exist"},
    {"unparsable", "ladder.ttl", "lv2:symbol \"pitch\" ;", "lv2:symbol \"pitch\" ,, ;",
     "lv2-turtle", "ladder.ttl:"},
    {"not_hard_rt", "ladder.ttl", "lv2:hardRTCapable , ", "", "lv2-rt",
     "urn:voxhall:module:ladder: lv2:hardRTCapable is not declared"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenBundle.
void PrintTo(const BrokenBundle& broken, std::ostream* out) { *out << broken.name; }

class BrokenBundleCaught : public ::testing::TestWithParam<BrokenBundle> {};

TEST_P(BrokenBundleCaught, ByTheCheckMeantForIt) {
    const BrokenBundle& broken = GetParam();
    const fs::path folder = fs::temp_directory_path() /
                            ("vx-broken-bundle-" + std::to_string(::getpid())) /
                            (std::string(broken.name) + ".lv2");
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::copy(kBundle, folder, fs::copy_options::recursive);
    const fs::path file = folder / broken.file;
    std::string text = vxtest::ReadText(file.string());
    const size_t at = text.find(broken.replace);
    // Stops here when the Turtle's wording has changed; otherwise replace() would throw on npos.
    ASSERT_NE(at, std::string::npos) << "the bundle no longer holds: " << broken.replace;
    text.replace(at, std::string(broken.replace).size(), broken.with);
    // Opening for output truncates the file, so a shorter text leaves no old tail.
    std::ofstream(file) << text;

    const Validation validation = Validate(folder.string(), {"--check", broken.check});
    fs::remove_all(folder.parent_path());
    ASSERT_FALSE(validation.report.is_discarded());
    const nlohmann::json result = CheckResult(validation, broken.check);
    // A null result means the named check never reported, and reading its message as a string
    // would throw.
    ASSERT_FALSE(result.is_null()) << validation.report.dump(2);
    EXPECT_EQ(validation.status, 1);
    EXPECT_EQ(result["result"], "FAIL") << result.dump();
    const std::string message = result["message"];
    EXPECT_NE(message.find(broken.message), std::string::npos) << message;
}

// The row's name becomes the test's suffix, as in ByTheCheckMeantForIt/index_gap, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BrokenBundles, BrokenBundleCaught, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
