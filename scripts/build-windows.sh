#!/usr/bin/env bash
# Cross-builds the Windows DLLs with mingw-w64: build-win32/ (i686: the DLLs only, since no
# 32-bit Windows program can run here) and build-win64/ (x86-64, with the tests, which run
# under wine64: scripts/test-windows.sh). The four module DLLs land in build-win*/modules.
# Extra arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
configure() {
    cmake -S . -B "build-$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$2.cmake" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:3}" >/dev/null
}
configure win32 i686 "$@"
cmake --build build-win32 -j "$jobs" --target B-Aleator ladder contour vx_smooth test_module_factory
configure win64 x86_64 "$@"
cmake --build build-win64 -j "$jobs"
