/// @file
/// The one test every reader of modules, patches and audio files makes before opening a path.
#pragma once

#include <string>

namespace vxhost {

/// Why `path` cannot be read as a file: empty for a regular file (or a link to one), else the
/// system's reason ("No such file or directory") or "not a regular file" (a folder, a device).
std::string FileProblem(const std::string& path);

/// Whether `path` names a regular file (or a link to one).
inline bool IsRegularFile(const std::string& path) { return FileProblem(path).empty(); }

}  // namespace vxhost
