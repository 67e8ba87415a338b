/*
 * Checks a module's ELF headers against the file's real length and this process's own machine
 * before the dynamic linker sees it, so a damaged or foreign file is refused with a readable
 * reason. Open runs that check first and calls dlopen only when the answer is an empty string. The
 * handle it returns then serves Find for symbol lookups and is given up through Close. Nothing is
 * remembered here between calls.
 */
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ModuleLoader.h"

namespace vxhost::loader {

namespace {

// What keeps the file at `path` (of `size` bytes) from being a shared object this process can
// load, or empty when nothing does. dlopen maps loadable segments without checking them
// against the file's length, so a truncated module would end in SIGBUS on first touch.
std::string ElfProblem(const std::string& path, uint64_t size) {
    using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
    using ProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr const char* kClassName = sizeof(void*) == 8 ? "64-bit" : "32-bit";
#if defined(__x86_64__)
    constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
    constexpr int kMachine = EM_386;
#elif defined(__aarch64__)
    constexpr int kMachine = EM_AARCH64;
#else
    constexpr int kMachine = -1;  // not checked
#endif
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // pread takes its own offset, so the checks can move about the file without seeking. A short
    // read counts as a failure, just like an error.
    auto read_at = [&](void* to, size_t length, uint64_t offset) {
        return ::pread(fd, to, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    };
    std::string problem;
    Header header{};
    // The magic bytes are read alone first, so a short text file is called "not an ELF file",
    // while a 20-byte file that begins with the magic is reported as truncated.
    if (size < SELFMAG || !read_at(header.e_ident, SELFMAG, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        problem = size == 0 ? "the file is empty" : "not an ELF file";
    } else if (size < sizeof header || !read_at(&header, sizeof header, 0)) {
        problem = "truncated: the file ends inside its ELF header";
    } else if (header.e_ident[EI_CLASS] != kClass) {
        problem = std::string("an ELF object of the wrong class (this host is ") + kClassName + ")";
    } else if (header.e_ident[EI_DATA] != ELFDATA2LSB) {
        // Settled before e_type, e_machine and the offsets, which are multi-byte fields used below
        // just as they lie in the file.
        problem = "an ELF object of the wrong byte order";
    } else if (header.e_type != ET_DYN) {
        problem = "an ELF file but not a shared object";
    } else if (kMachine != -1 && header.e_machine != kMachine) {
        problem = "a shared object for another machine";
    } else if (header.e_phentsize != sizeof(ProgramHeader) ||
               header.e_phoff + uint64_t{header.e_phnum} * sizeof(ProgramHeader) > size) {
        problem = "truncated or damaged: its program headers lie past the end of the file";
    } else {
        // Only PT_LOAD segments are measured, and by p_filesz: whatever p_memsz adds is
        // zero-filled memory with no bytes in the file.
        for (unsigned i = 0; i < header.e_phnum && problem.empty(); ++i) {
            ProgramHeader segment{};
            if (!read_at(&segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof segment)) {
                problem = "unreadable program header";
            } else if (segment.p_type == PT_LOAD &&
                       (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
                // p_offset is known to be within size before the subtraction, so that cannot wrap.
                // With size 1000, p_offset 600 and p_filesz 500, 500 > 400 fails and the message
                // names byte 1100.
                problem = "truncated: a loadable segment ends at byte " +
                          std::to_string(uint64_t{segment.p_offset} + segment.p_filesz) +
                          ", past the end of the file (" + std::to_string(size) + " bytes)";
            }
        }
    }
    ::close(fd);
    return problem;
}

}  // namespace

void* Open(const std::string& path, std::string& why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    why = ElfProblem(path, static_cast<uint64_t>(info.st_size));
    if (!why.empty()) return nullptr;
    // A bare file name would make dlopen search the library path instead of this file.
    const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
    // Discards any older error text, so the message read below belongs to this dlopen.
    dlerror();
    // RTLD_LOCAL keeps the module's symbols out of the lookups of modules loaded later, so several
    // can export the same entry point names.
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
