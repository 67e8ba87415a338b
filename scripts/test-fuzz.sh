#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (ASan and UBSan, configuration build-fuzz)
# and runs each from its seed corpus in fuzz/corpus/<target>/ for a fixed number of inputs
# with a fixed seed, so every run tries the same inputs and a green run stays green (set
# FUZZ_SEED to explore further). New inputs go to a scratch folder, so the committed corpus
# stays small. A crash stops the script; its input is left in build-fuzz/crashes/ and belongs
# in the corpus (and a test) once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
started=$SECONDS
seed=${FUZZ_SEED:-1}
# Inputs per target: about 30 s each on this project's 2-core CI machine.
declare -A runs_of=([sources]=60000 [patch]=60000 [wav]=40000 [events]=6000)

# The event path drives the modules of the gcc build (clang takes too long over the
# ladder's kernels); they are reused from build/ when that is current.
configure default
cmake --build build -j "$(nproc)" --target vx_modules
export VX_FUZZ_MODULE_DIR=$PWD/build/modules

configure fuzz
targets=(sources patch wav events)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
echo "fuzz build: $((SECONDS - started)) s" >&2

mkdir -p build-fuzz/crashes
for target in "${targets[@]}"; do
    scratch=build-fuzz/corpus/$target
    rm -rf "$scratch"
    mkdir -p "$scratch"
    log=build-fuzz/fuzz_$target.log
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build-fuzz/fuzz/fuzz_"$target" -seed="$seed" -runs="${runs_of[$target]}" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/crashes/"$target"- -print_final_stats=1 \
        "$scratch" fuzz/corpus/"$target" >"$log" 2>&1 || {
        tail -n 60 "$log" >&2
        echo "fuzz_$target: FAILED (input in build-fuzz/crashes/)" >&2
        exit 1
    }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    echo "fuzz_$target: ${runs:-?} executions in ${took:-?} s" >&2
done
echo "fuzzing took $((SECONDS - started)) s" >&2
