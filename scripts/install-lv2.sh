#!/usr/bin/env bash
# Builds the LV2 bundles of the four modules and copies them into ~/.lv2 (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-$HOME/.lv2}
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target lv2_bundles
mkdir -p "$target"
for bundle in "$build"/lv2/*.lv2; do
    rm -rf "${target:?}/$(basename "$bundle")"
    cp -r "$bundle" "$target/"
    echo "installed $target/$(basename "$bundle")"
done
