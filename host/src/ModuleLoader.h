// Loading a module library and finding its entry points: dlopen/dlsym on POSIX systems
// (ModuleLoaderPosix.cpp), LoadLibraryEx/GetProcAddress on Windows (ModuleLoaderWin.cpp).
#pragma once

#include <string>

namespace vxhost::loader {

// Loads the library at path (a bare file name means the file in the current folder, never a
// search of the system's library path) with every symbol resolved now. Answers null and sets
// `why` to the system's reason when it cannot be loaded.
void* Open(const std::string& path, std::string& why);
// The address of an exported symbol, or null.
void* Find(void* handle, const char* symbol);
void Close(void* handle);

}  // namespace vxhost::loader
