#!/usr/bin/env bash
# CI stage: `vxhost validate` at a moderate level on every module (every check must pass)
# and on the deliberately broken test modules (each must fail). Reuses build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
started=$(date +%s)
level=${VX_VALIDATE_LEVEL:-3}

configure default
broken=(broken_none broken_unwritten broken_allocates broken_nan broken_crash_on_one
        broken_block_dependent broken_subnormal broken_lazy_resize broken_rebuild_on_change
        broken_ignored_list broken_block_smoothing broken_leaks broken_decay_subnormal
        broken_locks)
cmake --build build -j "$(nproc)" --target vxhost_cli vx_modules "${broken[@]}"
# The LV2 bundles, where this build makes them (64-bit Linux with the LV2 headers).
if grep -q "^build lv2_bundles:" build/build.ninja; then
    cmake --build build -j "$(nproc)" --target lv2_bundles
fi
vxhost=build/bin/vxhost
modules=build/modules
deliverables=()
for module in $(registered_modules build); do deliverables+=("$modules/$module.so"); done

echo "== vxhost validate --level $level: the modules" >&2
status=0
"$vxhost" validate --level "$level" "${deliverables[@]}" || status=1

echo "== vxhost validate --level $level: the broken test modules (each must fail)" >&2
"$vxhost" validate --level "$level" "$modules"/broken_none.so || status=1
for module in "${broken[@]:1}"; do
    if "$vxhost" validate --level "$level" "$modules/$module.so" >/tmp/vxhost-validate-$$.txt; then
        if [ "$module" = broken_subnormal ] &&
            grep -q '^SKIP .* subnormal .*not judged: this processor' /tmp/vxhost-validate-$$.txt; then
            # Its fault costs time only on processors that pay for subnormal arithmetic.
            echo "test-validate: $module not caught: this processor pays little for subnormal arithmetic" >&2
        else
            echo "test-validate: $module passed validation, but it is broken" >&2
            status=1
        fi
    else
        grep '^FAIL' /tmp/vxhost-validate-$$.txt | cut -c1-200
    fi
done
rm -f /tmp/vxhost-validate-$$.txt

echo "== vxhost validate --level $level: every LV2 bundle of the build" >&2
for bundle in build/lv2/*.lv2; do
    [ -d "$bundle" ] || continue
    if ! "$vxhost" validate --level "$level" "$bundle" >/tmp/vxhost-validate-$$.txt; then
        cat /tmp/vxhost-validate-$$.txt
        echo "test-validate: $bundle failed validation" >&2
        status=1
    else
        grep -v '^PASS' /tmp/vxhost-validate-$$.txt
    fi
done
rm -f /tmp/vxhost-validate-$$.txt

echo "test-validate: $(( $(date +%s) - started )) s" >&2
exit $status
