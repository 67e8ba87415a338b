/// @file
/// The one test every reader of modules, patches and audio files makes before opening a path,
/// and where the files that travel with a module lie.
#pragma once

#include <string>

namespace vxhost {

/// Why `path` cannot be read as a file: empty for a regular file (or a link to one), else the
/// system's reason ("No such file or directory") or "not a regular file" (a folder, a device).
std::string FileProblem(const std::string& path);

/// Whether `path` names a regular file (or a link to one).
inline bool IsRegularFile(const std::string& path) { return FileProblem(path).empty(); }

/// The file beside the module file `module_path` that describes it: its name with the
/// extension replaced by `suffix` ("build/modules/ladder.so", ".ports.txt" gives
/// "build/modules/ladder.ports.txt").
std::string FileBesideModule(const std::string& module_path, const std::string& suffix);

}  // namespace vxhost
