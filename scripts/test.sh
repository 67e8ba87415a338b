#!/usr/bin/env bash
# Sets up, builds and runs every test: the 64-bit build, the 32-bit (-m32, run under
# qemu-i386) build of the framework, its tests and the four deliverables, and the tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

echo "== 64-bit build and tests" >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/test-lv2.sh  # the LV2 bundles in real hosts (about 20 s)

echo "== 32-bit build (-m32) and tests under qemu-i386" >&2
cmake -S . -B build-i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-i386 -j "$jobs"
ctest --test-dir build-i386 --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer" >&2
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON \
      -DVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

scripts/test-fresh-clone.sh   # the README's first command in a fresh clone (~4 min)
scripts/test-sdk.sh   # install, out-of-tree module builds, guide snippets, API reference

echo "== vxhost validate on the modules and the broken test modules" >&2
scripts/test-validate.sh
scripts/test-fuzz.sh  # libFuzzer targets in fuzz/, about 45 s each
scripts/test-windows.sh   # Windows DLLs: cross-build, static checks, x86-64 tests under wine64
