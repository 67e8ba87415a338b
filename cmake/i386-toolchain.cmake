# Builds for 32-bit x86 (the interface's reference layout) on an x86-64 Debian machine with
# g++-multilib; programs run under qemu-user, since the kernel may not execute i386 binaries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE arithmetic, so that float rounding and the flush-to-zero mode match the 64-bit build.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(VX_BUILD_TOOL OFF CACHE BOOL "" FORCE)
set(VX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(VX_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
