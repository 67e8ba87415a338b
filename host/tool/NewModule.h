// `vxhost new NAME`: writes a folder with a module that builds against the installed SDK.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace vxtool {

// Adds the `new` subcommand to `app`. When the command line chose it, parsing sets `run` to
// the action, which answers the process exit code (and throws vxhost::Error on failure).
void AddNewCommand(CLI::App& app, std::function<int()>& run);

}  // namespace vxtool
