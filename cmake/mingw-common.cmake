# Shared part of the Windows cross toolchains (cmake/mingw-i686.cmake, cmake/mingw-x86_64.cmake):
# Debian's mingw-w64 compilers with the posix thread model (GoogleTest and the host library use
# std::mutex, which the win32 thread model lacks). Set VX_MINGW_TRIPLE before including.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread are linked in, so every DLL and program imports only
# system DLLs and nothing has to be installed beside it. No link time stamp in the PE header:
# the same sources give the same DLLs.
set(VX_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VX_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VX_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VX_MINGW_STATIC_RUNTIME}")

# The command-line tool (libsndfile, a Linux program) and the benchmarks stay Linux-only;
# GoogleTest is built from Debian's sources for this target.
set(VX_BUILD_TOOL OFF CACHE BOOL "" FORCE)
set(VX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(VX_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
