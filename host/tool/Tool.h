// Pieces of the vxhost command shared by its subcommands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vxhost/Render.h"

namespace CLI {
class App;
}

namespace vxtool {

// A subcommand added to the command line by its own source file, and what runs it when the
// command line chose it: the process exit code, or a thrown exception (reported by main).
struct Subcommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// The folder of the running vxhost executable.
std::string ExecutableDir();

// Folders where modules given by bare name are looked for: --modules, $VXHOST_MODULE_PATH,
// the modules folder beside the tool's own folder (build/modules for build/bin/vxhost,
// P/lib/vx/modules for an installed P/bin/vxhost), and the build's modules folder.
std::vector<std::string> ModuleDirs(const std::vector<std::string>& from_options);

// Draws a picture with the plot script (see vxplot.py); the PNG appears only when complete.
// Throws vxhost::Error naming the picture and the reason.
void RunPlot(const std::string& mode, const std::string& png, const std::string& title,
             const std::vector<std::string>& arguments);
// The same into a staged file, left for its batch to commit.
void RunPlot(const std::string& mode, const vxhost::PendingFile& picture, const std::string& title,
             const std::vector<std::string>& arguments);

// Progress of a render on standard error: on a terminal, a line kept up to date with the time
// rendered, the speed in multiples of real time and the time left; in a log (not a terminal),
// one line at the end. Renders under half a second stay quiet. The callbacks also end the
// render (by throwing) after SIGINT or SIGTERM, once StopOnInterrupt has been called, so that
// no half-written output is left behind.
void ShowProgress(vxhost::RenderOptions& options, const std::string& what);
void StopOnInterrupt();
void EndProgressLine();

// Writes `text` to `path` through a temporary file.
void WriteTextFile(const std::string& path, const std::string& text);
// The same into a staged file, left for its batch to commit.
void WriteTextFile(const vxhost::PendingFile& file, const std::string& text);

// Tells the user, on standard error, about a choice made for them ("vxhost: LINE").
void Note(const std::string& line);

// Writes a response table as CSV (frequency column, then one column per curve).
std::string ResponseCsv(const std::vector<std::string>& labels,
                        const std::vector<vxhost::ResponseCurve>& curves);

// `vxhost demo DIR`: returns the process exit code.
int RunDemo(const std::string& dir, const std::vector<std::string>& module_dirs);

}  // namespace vxtool
