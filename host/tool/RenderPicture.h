// The picture of a render (`render` / `run` with --plot), drawn from the overview the render
// made of its inputs and outputs.
#pragma once

#include <string>

#include "vxhost/OutputFiles.h"
#include "vxhost/WaveOverview.h"

namespace vxtool {

// The overview as the data file of vxplot.py's "overview" mode (JSON): the render's rate,
// length and columns, then each trace with its kind, name, source and per channel the lowest
// and highest value of every column (null for a column without a finite value). `drop_prefix`
// is taken off the front of the names that start with it ("ladder." when the patch is the one
// module of `vxhost render`).
std::string OverviewJson(const vxhost::WaveOverview& overview, const std::string& drop_prefix);

// Draws the overview into the staged `picture`, left for its batch to commit: the data goes to
// a temporary file beside the picture's temporary name, removed afterwards. Throws
// vxhost::Error naming the picture and the reason.
void DrawRenderPicture(const vxhost::PendingFile& picture, const std::string& title,
                       const vxhost::WaveOverview& overview, const std::string& drop_prefix);

}  // namespace vxtool
