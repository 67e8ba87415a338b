// `vxhost validate MODULE... [--level 1-10] [--seed N] [--json]`: the test battery for any
// module built with vx_sdk.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Tool.h"

namespace vxtool {

// Adds the subcommand to `app`. Its run answers the exit status (0 when every check passed, 1
// when any failed, 2 for a usage error). `module_dirs` are the --modules folders, read when
// the subcommand runs.
Subcommand AddValidateCommand(CLI::App& app, const std::vector<std::string>& module_dirs);

}  // namespace vxtool
