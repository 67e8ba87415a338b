// `vxhost validate MODULE... [--level 1-10] [--seed N] [--json]`: the test battery for any
// module built with vx_sdk.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vxtool {

// Adds the subcommand to `app`. It runs when parsed and ends the process with its exit status
// (0 when every check passed, 1 when any failed). `module_dirs` are the --modules folders,
// read when the subcommand runs.
void AddValidateCommand(CLI::App& app, const std::vector<std::string>& module_dirs);

}  // namespace vxtool
