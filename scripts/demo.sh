#!/usr/bin/env bash
# Sets up, builds, and renders the demonstration patches through the modules into
# out/demo (WAV files and a PNG picture for each), printing a table of what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/setup.sh
configure default
cmake --build build -j "$(nproc)" --target vxhost_cli
build/bin/vxhost demo "${1:-out/demo}"
