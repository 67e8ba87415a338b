// `vxhost new NAME`: writes a folder with a module that builds against the installed SDK.
#pragma once

#include <functional>

namespace CLI {
class App;
}

#include "Tool.h"

namespace vxtool {

// Adds the `new` subcommand to `app`; its run answers the process exit code and throws
// vxhost::Error on failure.
Subcommand AddNewCommand(CLI::App& app);

}  // namespace vxtool
