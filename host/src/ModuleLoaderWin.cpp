/*
 * Loads a DLL by its full path, looks up its exports and frees it through the Win32 loader. When a
 * load fails, Open hands GetLastError straight to SystemMessage for the text of `why`. The handle
 * is an HMODULE carried as void*, which Find and Close cast back.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>

#include "ModuleLoader.h"

namespace vxhost::loader {

namespace {

std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast; LocalFree releases it and accepts null.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : "";
    LocalFree(text);
    // System messages usually end in a period and a line break, dropped so the error number can
    // follow on the same line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "not a loadable DLL";
    return message + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* Open(const std::string& path, std::string& why) {
    // An absolute path keeps LoadLibrary from searching; the DLL's own folder is searched for
    // the DLLs it imports, as for a program.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::wstring load_path =
        error ? std::filesystem::path(path).wstring() : absolute.wstring();
    HMODULE handle = LoadLibraryExW(load_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) why = SystemMessage(GetLastError());
    return reinterpret_cast<void*>(handle);
}

void* Find(void* handle, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace vxhost::loader
