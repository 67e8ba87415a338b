#!/usr/bin/env bash
# CI stage for the Windows DLLs: cross-builds build-win32/ and build-win64/, checks the DLLs
# statically (exports, imports, calling conventions on i686), runs the x86-64 tests under
# wine64 in a private prefix, requires the Windows render of every module to equal the Linux
# one (build/) byte for byte, and requires two packagings to give the same archives. Prints the
# time of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

stage_start=$SECONDS
step_start=$SECONDS
step() {
    echo "== windows: $1 ($((SECONDS - step_start)) s)" >&2
    step_start=$SECONDS
}

scripts/build-windows.sh
step "build-win32 and build-win64"

python3 scripts/check-windows-dlls.py build-win32 i686
python3 scripts/check-windows-dlls.py build-win64 x86_64
step "DLL checks"

# A private wine prefix whose wineserver stays up for the whole run: otherwise wine's service
# processes hold each test's output pipe and every test waits for them. Its output never goes
# into a pipe for the same reason.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"  # wineserver -p needs the folder; wineboot fills it
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$wineserver" -p
WINEDEBUG=-all scripts/wine-run.sh wineboot --init >"$work/wineboot.log" 2>&1
step "wine prefix"

# Now and then wine fails to start a program at all (no output, exit code set within 10 ms),
# most often while the fresh prefix is still settling. A test that fails is run again, up to
# three times in all, and the log names every attempt; a real fault fails every time.
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir build-win64 --output-on-failure -j "$(nproc)" --repeat until-pass:3
step "x86-64 tests under wine64"

cmake --build build -j "$(nproc)" --target render_modules >/dev/null
mkdir -p "$work/linux" "$work/windows"
mapfile -t modules < <(registered_modules build)
build/tests/render/render_modules build/modules .so "$work/linux" "${modules[@]}" >/dev/null
scripts/wine-run.sh build-win64/bin/render_modules.exe build-win64/modules .dll \
    "$work/windows" "${modules[@]}" >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
for module in "${modules[@]}"; do
    cmp "$work/linux/$module.f32" "$work/windows/$module.f32"
    echo "$module: Windows render equals the Linux render ($(stat -c %s "$work/linux/$module.f32") bytes)"
done
step "renders compared"

scripts/package.sh | tee "$work/first"
scripts/package.sh > "$work/second"
cmp "$work/first" "$work/second"
step "packages (reproducible)"

echo "== windows stage: $((SECONDS - stage_start)) s" >&2
