#include <dlfcn.h>

#include "ModuleLoader.h"

namespace vxhost::loader {

void* Open(const std::string& path, std::string& why) {
    // A bare file name would make dlopen search the library path instead of this file.
    const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        why = error ? error : "not a shared library";
    }
    return handle;
}

void* Find(void* handle, const char* symbol) { return dlsym(handle, symbol); }

void Close(void* handle) { dlclose(handle); }

}  // namespace vxhost::loader
