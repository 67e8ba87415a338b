# 32-bit Windows (i686) with mingw-w64: the interface's reference layout with the Windows
# calling conventions (cdecl entries, thiscall for member calls). Nothing here can run 32-bit
# Windows programs (no 32-bit wine), so scripts/build-windows.sh builds only the DLLs (the
# modules and the factory test module, whose posted call is checked too) and
# scripts/check-windows-dlls.py checks them statically.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# SSE arithmetic, as in the 32-bit Linux build, so float rounding matches the 64-bit builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
