#!/usr/bin/env bash
# Builds the LV2 bundles of the modules and copies them into ~/.lv2 (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
target=${1:-$HOME/.lv2}
[ -f build/CMakeCache.txt ] || configure default
cmake --build build --target lv2_bundles
mkdir -p "$target"
for bundle in build/lv2/*.lv2; do
    rm -rf "${target:?}/$(basename "$bundle")"
    cp -r "$bundle" "$target/"
    echo "installed $target/$(basename "$bundle")"
done
