#!/usr/bin/env bash
# Sets up, builds and runs every test, printing how long each stage took: the layout check
# (clang-format), the 64-bit build and its tests, the LV2 bundles in real hosts, the Debian
# packages (installed, used and removed), the 32-bit (-m32, run under qemu-i386) build of the
# framework, its tests and the deliverables, the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the README's first command in a fresh clone, the installed SDK,
# `vxhost validate`, the fuzz targets and the Windows DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/setup.sh

jobs=$(nproc)
started=$(date +%s)
stage_started=$started
stage_name=""

# stage NAME: ends the stage before (printing its time) and announces the next one.
stage() {
    local now
    now=$(date +%s)
    [ -z "$stage_name" ] || echo "== $stage_name: $((now - stage_started)) s" >&2
    stage_name=$1
    stage_started=$now
    [ -z "$stage_name" ] || echo "== $stage_name" >&2
}

stage "layout of the C and C++ files (clang-format)"
scripts/check-format.sh

stage "64-bit build and tests"
configure default
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "LV2 bundles in real hosts"
scripts/test-lv2.sh

stage "Debian packages: install, lv2ls, jalv, remove"
scripts/test-packages.sh

stage "32-bit build (-m32) and tests under qemu-i386"
configure i386
cmake --build build-i386 -j "$jobs"
ctest --test-dir build-i386 --output-on-failure -j "$jobs"

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
configure sanitize
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

stage "the README's first command in a fresh clone"
scripts/test-fresh-clone.sh

stage "installed SDK, out-of-tree modules, guide snippets, API reference"
scripts/test-sdk.sh

stage "vxhost validate on the modules and the broken test modules"
scripts/test-validate.sh

stage "fuzz targets"
scripts/test-fuzz.sh

stage "Windows DLLs: cross-build, static checks, x86-64 tests under wine64"
scripts/test-windows.sh

stage ""
echo "== all tests passed in $(($(date +%s) - started)) s" >&2
