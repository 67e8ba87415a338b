/*
 * Tells why a path cannot be read as a regular file, and derives the path of a file lying beside a
 * module.
 */
#include "vxhost/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vxhost {

std::string FileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

std::string FileBesideModule(const std::string& module_path, const std::string& suffix) {
    const size_t slash = module_path.find_last_of("/\\");
    // A dot in a directory name does not count: "mods.v2/osc" with ".txt" gives "mods.v2/osc.txt".
    const size_t dot = module_path.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? module_path.substr(0, dot) : module_path) + suffix;
}

}  // namespace vxhost
