// The `vxhost lv2` subcommand (see Lv2Command.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "Tool.h"

namespace vxtool {

// Adds `lv2 MODULE -o DIR`; `module_dirs` (the --modules folders) must outlive the call of run.
Subcommand AddLv2Command(CLI::App& app, const std::vector<std::string>& module_dirs);

}  // namespace vxtool
