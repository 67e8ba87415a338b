// The `vxhost lv2` subcommand (see Lv2Command.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vxtool {

// A subcommand added to the command line and what runs it when it is chosen.
struct Subcommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// Adds `lv2 MODULE -o DIR`; `module_dirs` (the --modules folders) must outlive the call of run.
Subcommand AddLv2Command(CLI::App& app, const std::vector<std::string>& module_dirs);

}  // namespace vxtool
