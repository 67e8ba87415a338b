#!/usr/bin/env bash
# Builds the benchmarks and prints, in one run, the figures the performance goals are stated
# in: the ladder's default, furry and analog rows at blocks of 64 and 1024 with constant and
# moving pitch (every row measured side by side in one loop, then the goals' ratios); contour's
# average and RMS at 1 ms, 100 ms and 1 s windows on noise and on a falling ramp, and the 1 s
# window over the 1 ms one measured alternately; `vxhost render` of one minute of the
# ladder against the module's own process time; the LV2 bridge's cost; and our ladder and
# contour plug-ins against third-party LV2 filters and gates (installed here by
# `scripts/setup.sh bench`). Figures from a machine with other work on it vary; the ratios are
# each measured within one loop so that both sides share the load.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/setup.sh bench
configure default
cmake --build build -j "$(nproc)" --target ladder_bench contour_bench host_bench lv2_bench \
    peers_bench

section() { printf '\n== %s\n' "$1"; }

# The ratios depend on the processor (an Intel and an AMD machine rank the same code
# differently), so the figures carry its name.
section "processor"
grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || echo "unknown"

section "ladder kernels (ns per sample)"
build/bench/ladder_filter/ladder_bench --benchmark_filter=summary

section "contour: average (math 1) and RMS (math 2) by window, noise (signal 0) and falling ramp (signal 1)"
build/bench/envelope_follower/contour_bench \
    --benchmark_filter='BM_Contour/math:[12]/W:[0-9]+/signal:[01]$|OneSecondOverOneMs'

section "vxhost render of one minute of the ladder, block 256, against its process time"
build/bench/host/host_bench --benchmark_filter=RenderOneMinute

section "LV2 bridge: run() of each DAW-form plug-in over the module's own process call, same settings, alternating"
if [ -x build/bench/lv2/lv2_bench ]; then
    build/bench/lv2/lv2_bench
else
    echo "not built (needs the LV2 bridge)"
fi

section "LV2 peers: our ladder and contour against other LV2 filters and gates, one interleaved loop"
if [ -x build/bench/peers/peers_bench ]; then
    build/bench/peers/peers_bench
else
    echo "not built (needs liblilv-dev and the LV2 bridge)"
fi
