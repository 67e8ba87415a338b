#!/usr/bin/env bash
# Cross-builds the Windows DLLs with mingw-w64: build-win32/ (i686) and build-win64/ (x86-64,
# with the tests, which run under wine64: scripts/test-windows.sh). The four module DLLs land
# in build-win*/modules. Extra arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
for arch in i686:win32 x86_64:win64; do
    toolchain=${arch%%:*}
    dir=build-${arch##*:}
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$toolchain.cmake" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
done
