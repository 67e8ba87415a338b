/*
 * Adds the "new" subcommand, which writes a starter module folder from text templates embedded in
 * the program. AddNewCommand registers the options and hands back a callable; when that runs,
 * RunNew derives the substitution words from the parsed arguments, checks the target files, then
 * fills in and writes each template. Both sides share one NewArguments object, so parsing has to
 * finish before the callable is invoked. Failures along the way are thrown as Error.
 */
#include "NewModule.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "EmbeddedFile.h"
#include "Tool.h"
#include "vxhost/Host.h"

namespace vxtool {

namespace {

namespace fs = std::filesystem;
using vxhost::Error;

struct NewArguments {
    std::string name;
    std::string generation = "factory";
    std::string dir;  // default: ./NAME
};

// "my_vca" and "my-vca" give "MyVca": the module's class and file names.
std::string ClassName(const std::string& name) {
    std::string result;
    // Starts true so the first letter is raised too. Separators only set the flag, so "a__b" gives
    // "AB", and a digit after one passes through toupper unchanged: "eq_3band" gives "Eq3band".
    bool upper = true;
    for (char c : name) {
        if (c == '_' || c == '-') {
            upper = true;
        } else {
            result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return result;
}

// A magic derived from the name (FNV-1a), so that two new modules rarely share one.
std::string MagicOf(const std::string& name) {
    uint32_t hash = 2166136261u;
    // Unsigned 32-bit arithmetic wraps by definition, which the hash relies on. The same name
    // gives the same magic on each run: "a" gives 0xE40C292C.
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", hash);
    return text;
}

// The installation the running vxhost belongs to (P for P/bin/vxhost), when it holds the
// CMake package; otherwise a placeholder for the README.
std::string SdkPrefix() {
    // The error_code overloads do not throw, so a failed lookup falls through to the placeholder.
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        // The first parent_path drops the file name, the second drops bin: /opt/vx/bin/vxhost
        // gives /opt/vx.
        const fs::path prefix = exe.parent_path().parent_path();
        if (fs::exists(prefix / "lib/cmake/vx_sdk/vx_sdkConfig.cmake", error)) {
            return prefix.lexically_normal().string();
        }
    }
    return "<SDK prefix>";
}

// Replaces each @KEY@ marker with its value; markers whose key is not in the map stay as they are.
std::string Substitute(std::string text, const std::map<std::string, std::string>& words) {
    for (const auto& [key, value] : words) {
        const std::string marker = "@" + key + "@";
        // The search resumes after the inserted value, so a value containing its own marker cannot
        // loop forever.
        for (size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
    }
    return text;
}

std::string TemplateText(const std::string& name) {
    for (int i = 0; i < kNewModuleTemplatesCount; ++i) {
        if (name == kNewModuleTemplates[i].name) return kNewModuleTemplates[i].text;
    }
    throw Error("vxhost was built without its template '" + name + "'");
}

int RunNew(const NewArguments& args) {
    const std::string class_name = ClassName(args.name);
    const fs::path dir = args.dir.empty() ? fs::path(args.name) : fs::path(args.dir);
    // The option check admits two generations, so false here means single_module.
    const bool factory = args.generation == "factory";
    const std::string prefix = SdkPrefix();
    const std::map<std::string, std::string> words{
        {"NAME", args.name},
        {"CLASS", class_name},
        {"TITLE", class_name},
        {"GENERATION", args.generation},
        {"MAGIC", MagicOf(args.name)},
        {"PIN_COUNT", factory ? "host" : "described"},
        {"PREFIX", prefix},
    };
    const std::pair<const char*, std::string> files[] = {
        {"CMakeLists.txt.in", "CMakeLists.txt"}, {"Module.h.in", class_name + ".h"},
        {"Module.cpp.in", class_name + ".cpp"},  {"Module_test.cpp.in", class_name + "_test.cpp"},
        {"README.md.in", "README.md"},           {"validate.txt.in", "validate.txt"},
    };

    // Every target is checked before anything is written, so a refusal leaves the folder
    // untouched. An existing folder is accepted as long as none of these six files is in it.
    std::error_code error;
    for (const auto& [from, to] : files) {
        if (fs::exists(dir / to, error)) {
            throw Error("'" + (dir / to).string() + "' exists already; give another --dir");
        }
    }
    fs::create_directories(dir, error);
    if (error) throw Error("cannot make folder '" + dir.string() + "': " + error.message());
    for (const auto& [from, to] : files) {
        WriteTextFile((dir / to).string(), Substitute(TemplateText(from), words));
    }
    // The file names are spelled out here again, so a change to the files table must be repeated
    // in this message.
    std::cout << "wrote " << dir.string() << "/: CMakeLists.txt, " << class_name << ".h, "
              << class_name << ".cpp, " << class_name << "_test.cpp, README.md, validate.txt\n"
              << "build and test it with:\n"
              << "  cmake -S " << dir.string() << " -B " << (dir / "build").string()
              << " -DCMAKE_PREFIX_PATH=" << prefix << "\n"
              << "  cmake --build " << (dir / "build").string() << " && ctest --test-dir "
              << (dir / "build").string() << "\n";
    return 0;
}

}  // namespace

Subcommand AddNewCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callable's copy of the shared_ptr keeps them alive until then.
    auto args = std::make_shared<NewArguments>();
    CLI::App* command = app.add_subcommand(
        "new",
        "Write a folder with a new module (class, test, CMakeLists.txt) that builds "
        "against the installed SDK");
    command
        ->add_option("NAME", args->name,
                     "Deliverable name: letters, digits, '_' or '-', starting with a letter")
        ->required()
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                // The name becomes a folder name and, through ClassName, a C++ identifier, hence
                // the leading letter. An empty string means accepted. Bad characters are reported
                // first: "9 a" gets the character message, "9a" the starting-letter one.
                const bool starts =
                    !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
                for (char c : name) {
                    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
                        return "'" + name + "' is not a module name (letters, digits, _ and -)";
                    }
                }
                return starts ? "" : "'" + name + "' must start with a letter";
            },
            "NAME", "module name"));
    command
        ->add_option("--generation", args->generation,
                     "Interface generation: factory (default) or single_module")
        ->check(CLI::IsMember({"factory", "single_module"}));
    command->add_option("--dir", args->dir, "Folder to write (default: ./NAME; made if missing)");
    return Subcommand{command, [args] { return RunNew(*args); }};
}

}  // namespace vxtool
