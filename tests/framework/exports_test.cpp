// Every deliverable exports exactly its generation's entry points and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "ModuleTest.h"

namespace {

// Runs nm on the module and keeps the last word of each line, so "0000 T main" yields "main".
// Error output goes into the same pipe, so a complaint from nm ends up as an odd name in the set.
// An empty set, returned when the pipe can't be opened, matches neither expected set either.
std::set<std::string> ExportedSymbols(const std::string& path) {
    const std::string command = "nm -D --defined-only '" + path + "' 2>&1";
    std::set<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe) != nullptr) {
        // "<address> <type> <name>"
        std::string text(line.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t space = text.rfind(' ');
        if (space == std::string::npos) continue;
        const char type = space >= 1 ? text[space - 1] : '?';
        if (type == 'A') continue;  // version-node markers
        symbols.insert(text.substr(space + 1));
    }
    pclose(pipe);
    return symbols;
}

TEST(Exports, EveryDeliverableExportsOnlyItsEntryPoints) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VX_MODULE_DIR)) {
        if (entry.path().extension() != VX_MODULE_SUFFIX) continue;
        const std::string path = entry.path().string();
        const auto library = vxhost::ModuleLibrary::Load(path);
        const std::set<std::string> expected =
            library->GetGeneration() == vxhost::Generation::kFactory
                ? std::set<std::string>{"getModuleProperties", "makeModule"}
                : std::set<std::string>{"main"};
        EXPECT_EQ(ExportedSymbols(path), expected) << path;
        ++checked;
    }
    // An empty or wrong module directory would otherwise pass without a single comparison.
    EXPECT_GE(checked, 3);
}

}  // namespace
