// The host library refuses, with one line naming the file and the problem, a module file
// that is not a complete shared object of this machine's class, before handing it to the
// dynamic loader (a truncated one would otherwise crash the process with SIGBUS).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "ModuleTest.h"

namespace {

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteFile(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = testing::TempDir() + "module_file_test_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Where the last loadable segment of an ELF image ends (the debug sections after it are
// never mapped).
size_t EndOfSegments(const std::vector<char>& image) {
    using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
    using ProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
    Header header;
    std::memcpy(&header, image.data(), sizeof header);
    size_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

TEST(ModuleFile, IncompleteOrForeignFilesAreRefusedBeforeLoading) {
    const std::vector<char> module = ReadFile(vxtest::ModulePath("ladder"));
    ASSERT_GT(module.size(), 8192u);
    auto prefix = [&](size_t n) {
        return std::vector<char>(module.begin(), module.begin() + static_cast<long>(n));
    };
    std::vector<char> other_class(prefix(64));
    other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
    std::vector<char> not_shared(module);
    not_shared[16] = ET_EXEC;  // e_type, little-endian
    const std::string text = "this is not a module\n";
    const struct {
        const char* name;
        std::vector<char> bytes;
        const char* problem;
    } cases[] = {
        {"empty", {}, "empty"},
        {"text", std::vector<char>(text.begin(), text.end()), "not an ELF file"},
        {"magic_only", prefix(4), "ends inside its ELF header"},
        {"header_only", prefix(sizeof(void*) == 8 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)),
         "program headers"},
        {"first_page", prefix(4096), "loadable segment"},
        {"short_of_the_last_segment", prefix(EndOfSegments(module) - 1), "loadable segment"},
        {"other_class", other_class, "wrong class"},
        {"executable", not_shared, "not a shared object"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(c.name, c.bytes);
        try {
            vxhost::ModuleLibrary::Load(path);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const vxhost::Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        std::remove(path.c_str());
    }
    // The complete file, copied, still loads.
    const std::string path = WriteFile("whole", module);
    EXPECT_NE(vxhost::ModuleLibrary::Load(path), nullptr);
    std::remove(path.c_str());
}

}  // namespace
