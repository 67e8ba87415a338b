# Windows builds (cmake/mingw-*.cmake toolchains), included by the top-level CMakeLists.txt.

# Programs and the host library's DLL share one folder, where Windows finds the DLLs a program
# imports. Module DLLs stay in <build>/modules (they are loaded by path).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Test programs run under an emulator (wine64): list their tests when ctest runs, so building
# never starts the emulator.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The host library's DLL exports its own interface (the linker exports every symbol when no
# export list is given), but not the statically linked runtime's symbols, which would clash
# with the programs' own copies.
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--exclude-libs,ALL")
