#!/usr/bin/env bash
# Cross-builds the Windows DLLs with mingw-w64: build-win32/ (i686: the DLLs only, since no
# 32-bit Windows program can run here) and build-win64/ (x86-64, with the tests, which run
# under wine64: scripts/test-windows.sh). The module DLLs land in build-win*/modules.
# Extra arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

jobs=$(nproc)
configure win32 "$@"
cmake --build build-win32 -j "$jobs" --target vx_modules test_module_factory
configure win64 "$@"
cmake --build build-win64 -j "$jobs"
