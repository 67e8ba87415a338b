#!/usr/bin/env bash
# The Debian packages (cmake/Packaging.cmake): makes them with cpack from BUILD_DIR (default
# build/, built), installs them with dpkg, checks that lilv finds every plug-in in the system
# folder, runs one from there in jalv on a private dummy JACK server against the installed
# vxhost's render, uses the installed vxhost and CMake package, then removes the packages and
# checks nothing of them is left. The packages are removed however the script ends. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
build=${BUILD_DIR:-build}
root=$PWD
here=$root/tests/lv2
py=/usr/bin/python3
names=(voxhall-lv2 voxhall-sdk)
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
work=$(mktemp -d /tmp/vxdeb.XXXXXX)
# lilv looks in ~/.lv2 and /usr/local/lib/lv2 too: an empty home leaves the system folders.
mkdir "$work/home"
jack_pid=""
check_pid=""
installed=0
failures=0

cleanup() {
    if [ -n "$check_pid" ]; then
        kill "$check_pid" 2>/dev/null || true
        wait "$check_pid" 2>/dev/null || true
    fi
    if [ -n "$jack_pid" ]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    if [ "$installed" = 1 ]; then
        for name in "${names[@]}"; do
            if dpkg-query -W "$name" >/dev/null 2>&1; then
                "${as_root[@]}" dpkg -P "$name" >/dev/null 2>&1 || echo "FAIL purging $name"
            fi
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# check NAME COMMAND...: runs the command with errexit in force (a subshell of its own, not
# the condition of an if), says PASS or FAIL with its output and the command that failed.
check() {
    local name=$1 rc=0
    shift
    (
        set -E
        trap 'echo "failed: $BASH_COMMAND"' ERR
        "$@"
    ) >"$work/check.log" 2>&1 &
    check_pid=$!
    wait "$check_pid" || rc=$?
    check_pid=""
    if [ "$rc" = 0 ]; then
        echo "PASS $name"
    else
        echo "FAIL $name"
        head -20 "$work/check.log" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

finish() {
    echo "test-packages: $failures failed, took $((SECONDS - started)) s"
    [ "$failures" = 0 ]
    exit
}

# --- Make the packages. cpack installs the build folder as it is (with Ninja it builds nothing
# first, and does not regenerate it): bring it up to date.
if ! cmake --build "$build" -j "$(nproc)" >"$work/build.log" 2>&1; then
    echo "FAIL cmake --build $build"
    tail -20 "$work/build.log" | sed 's/^/    /'
    failures=1
    finish
fi
rm -rf "$build/packages"
# Files dated by the last commit: the same build makes the same packages, byte for byte.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
    echo "FAIL cpack -G DEB"
    sed 's/^/    /' "$work/cpack.log" | tail -20
    failures=1
    finish
fi
debs=()
for name in "${names[@]}"; do
    deb=$(find "$build/packages" -maxdepth 1 -name "${name}_*.deb")
    if [ -z "$deb" ]; then
        echo "FAIL cpack made no $name package"
        failures=1
        finish
    fi
    debs+=("$deb")
    dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$name.paths"
done

echo "== packages"
for deb in "${debs[@]}"; do
    echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB," \
         "$(grep -cv '/$' "$work/$(dpkg-deb -f "$deb" Package).paths") files"
    dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends Recommends |
        sed 's/^/    /'
    dpkg-deb --contents "$deb" | awk '$6 !~ /\/$/ && n++ < 4 {print "    " $3, $6}'
done

metadata() {  # every field set, the version the CMake package says, dependencies computed
    local deb field version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    for deb in "${debs[@]}"; do
        for field in Package Version Architecture Maintainer Section Description Depends; do
            [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "$deb: no $field"; return 1; }
        done
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "$deb: not $version"; return 1; }
        [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]
        dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "$deb: no libc6"; return 1; }
    done
    dpkg-deb -f "${debs[1]}" Depends | grep -q 'libsndfile1'
}
check "package fields: version, architecture, maintainer, section, dependencies" metadata

# The two packages hold together what a plain install of the build puts in a prefix, with
# nothing of the build folder in their file names.
same_as_install() {
    cmake --install "$build" --prefix "$work/plain" >/dev/null
    (cd "$work/plain" && find . ! -type d | sed 's|^\./|/usr/|' | sort) >"$work/plain.paths"
    sort "$work"/voxhall-*.paths | grep -v '/$' >"$work/packaged.paths"
    diff "$work/plain.paths" "$work/packaged.paths"
    if grep -F "$root" "$work/packaged.paths"; then return 1; fi
    grep -qx /usr/bin/vxhost "$work/voxhall-sdk.paths"
    grep -qx /usr/lib/vx/vxlv2.so "$work/voxhall-sdk.paths"
    local bundle
    for bundle in "$build"/lv2/*.lv2; do
        grep -qx "/usr/lib/lv2/$(basename "$bundle")/manifest.ttl" "$work/voxhall-lv2.paths"
    done
}
check "packages hold what cmake --install installs, under /usr" same_as_install
made_again() {  # by cpack once more, into another folder
    (cd "$build" && cpack -G DEB -B "$work/again") >/dev/null
    local deb
    for deb in "${debs[@]}"; do cmp "$deb" "$work/again/$(basename "$deb")"; done
}
check "made again, the packages are the same byte for byte" made_again

# dpkg would overwrite files no package owns (a `cmake --install --prefix /usr`, say) and then
# delete them on removal: refuse instead.
free_paths() {
    local path owners=0
    while read -r path; do
        if [ -e "$path" ] && [ ! -d "$path" ]; then
            echo "$path is there already ($(dpkg -S "$path" 2>/dev/null || echo 'no package'))"
            owners=1
        fi
    done < <(cat "$work"/voxhall-*.paths)
    return "$owners"
}
if ! out=$(free_paths); then
    echo "FAIL the packages' files are free on this machine"
    sed -n '1,10s/^/    /p' <<<"$out"
    failures=1
    finish
fi

echo "== dpkg -i"
installed=1
if ! "${as_root[@]}" dpkg -i "${debs[@]}" >"$work/install.log" 2>&1 ||
        grep -qiE 'error|warning' "$work/install.log"; then
    sed 's/^/    /' "$work/install.log"
    echo "FAIL dpkg -i"
    failures=1
    finish
fi
sed 's/^/    /' "$work/install.log"
echo "PASS dpkg -i ${names[*]}"

echo "== lv2ls, lv2info from the system folders"
system_lilv() { env -u LV2_PATH HOME="$work/home" "$@"; }
every_plugin_listed() {
    LV2_PATH=$(cd "$build/lv2" && pwd) lv2ls | sort >"$work/expected.uris"
    system_lilv lv2ls | sort >"$work/system.uris"
    [ -s "$work/expected.uris" ]
    comm -23 "$work/expected.uris" "$work/system.uris" >"$work/missing.uris"
    [ ! -s "$work/missing.uris" ] || { echo "not listed:"; cat "$work/missing.uris"; return 1; }
    local uri
    while read -r uri; do
        system_lilv lv2info "$uri" >"$work/info.txt" 2>&1
        grep -q "file:///usr/lib/lv2/" "$work/info.txt" ||
            { echo "$uri: not from /usr/lib/lv2"; cat "$work/info.txt"; return 1; }
    done <"$work/expected.uris"
}
check "lv2ls lists every plug-in of the build's bundles, lv2info finds them in /usr/lib/lv2" \
    every_plugin_listed
grep voxhall "$work/system.uris" | sed 's/^/    /' || true

echo "== jalv on a private dummy JACK server, plug-in from /usr/lib/lv2"
vxhost=/usr/bin/vxhost
installed_vxhost() { env VXHOST_MODULE_PATH= "$vxhost" "$@"; }
export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=vxdeb$$
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
# delay_of GOT REFERENCE: how many frames GOT lags the reference by, where it holds the whole
# reference bit for bit (JACK's period, and the latency the plug-in reports, if any).
delay_of() {
    "$py" - "$1" "$2" <<'PY'
import sys
import numpy as np
import soundfile as sf
got = sf.read(sys.argv[1], dtype="float32", always_2d=True)[0][:, 0]
ref = sf.read(sys.argv[2], dtype="float32", always_2d=True)[0][:, 0]
differing = [np.count_nonzero(got[delay:delay + len(ref)] != ref)
             for delay in range(len(got) - len(ref) + 1)]
best = int(np.argmin(differing))
if differing[best] == 0:
    sys.exit(print(best))
sys.exit(f"{sys.argv[1]} does not hold {sys.argv[2]} at any delay: at best"
         f" {differing[best]} of {len(ref)} frames differ, {best} frames late")
PY
}
jalv_system_ladder() {  # jalv stays while its stdin is open
    local fifo=$work/jalv.stdin rc=0 period delay
    # The signal and the reference come from the installed vxhost and modules: smoothed noise
    # that starts from silence (jalv runs the plug-in on silence until the signal comes).
    installed_vxhost render B-Aleator Mode=Continuous -l 12000smp -o "$work/noise.wav" >/dev/null
    installed_vxhost render vx_smooth "Input=$work/noise.wav" "Smooth Rate=step:0=9V,6000smp=-9V" \
        -o "$work/in.wav" >/dev/null
    # In 64-sample blocks, as the bridge runs the module; Pitch 7 V is 1760 Hz on the plug-in.
    installed_vxhost render ladder -b 64 "Signal=$work/in.wav" Pitch=7V Resonance=6.5V \
        "Filter Tap=X" Emulate=Analog -o "Output=$work/ladder.ref.wav" >/dev/null
    jack_wait -w -t 10 >"$work/jack_wait.log" 2>&1 ||
        { cat "$work/jackd.log" "$work/jack_wait.log"; return 1; }
    mkfifo "$fifo"
    system_lilv jalv -x -n dut -c pitch=1760 -c resonance=6.5 -c filter_tap=4 -c emulate=0 \
        urn:voxhall:module:ladder <"$fifo" >"$work/jalv.log" 2>&1 &
    local jalv_pid=$!
    exec 9>"$fifo"
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^dut:output' && break; sleep 0.1; done
    period=$("$py" "$here/jack_roundtrip.py" "$work/ladder.jalv.wav" \
        --play "$work/in.wav=dut:signal" --rec dut:output) || rc=1
    exec 9>&-
    wait "$jalv_pid" || rc=1
    [ "$rc" = 0 ] || { cat "$work/jalv.log"; return 1; }
    if grep -iE 'error|warn|fail' "$work/jalv.log"; then return 1; fi
    delay=$(delay_of "$work/ladder.jalv.wav" "$work/ladder.ref.wav")
    [ "$delay" -ge "$period" ] || { echo "output $delay frames late, before the period"; return 1; }
    echo "jalv output = installed vxhost render, $period (JACK period)" \
         "+ $((delay - period)) frames late" >"$work/jalv.delay"
}
check "jalv runs the installed ladder: output as the installed vxhost renders it" \
    jalv_system_ladder
# jalv's own log (its console prompt, "> ", ends it without a newline).
awk 'NF && $0 != "> " {print "    " $0}' "$work/jalv.log" "$work/jalv.delay" 2>/dev/null || true
kill "$jack_pid"
wait "$jack_pid" 2>/dev/null || true
jack_pid=""

echo "== installed vxhost and CMake package"
vxhost_installed() {
    "$vxhost" --help >/dev/null
    local lib found
    for lib in libvxhost.so libvxhost_render.so; do
        found=$(ldd "$vxhost" | awk -v l="$lib" '$1 == l {print $3}')
        [ "$(realpath "$found")" = "/usr/lib/$lib" ] || { echo "$lib: $found"; return 1; }
    done
    installed_vxhost info ladder | grep /usr/lib/vx/modules/ladder.so >/dev/null
    test -s /usr/share/man/man1/vxhost.1
}
check "/usr/bin/vxhost --help, its libraries and modules from /usr/lib" vxhost_installed
cmake_package() {  # the example module, against the package found with no prefix path given
    cmake -S examples/sample_hold -B "$work/example" -G Ninja >/dev/null
    grep -qx 'vx_sdk_DIR:PATH=/usr/lib/cmake/vx_sdk' "$work/example/CMakeCache.txt"
    cmake --build "$work/example" -j 2 >/dev/null
    "$vxhost" info "$work/example/modules/sample_hold.so" >/dev/null
}
check "find_package(vx_sdk) finds /usr/lib/cmake/vx_sdk; the example module builds" cmake_package

echo "== dpkg -r"
if "${as_root[@]}" dpkg -r "${names[@]}" >"$work/remove.log" 2>&1 &&
        ! grep -qiE 'error|warning' "$work/remove.log"; then
    sed 's/^/    /' "$work/remove.log"
    echo "PASS dpkg -r ${names[*]}"
else
    sed 's/^/    /' "$work/remove.log"
    echo "FAIL dpkg -r"
    failures=$((failures + 1))
fi
nothing_left() {
    local name path left=0
    for name in "${names[@]}"; do
        # Removed, dpkg knows of it only until it is purged (it keeps the ldconfig scripts).
        if dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -v 'deinstall ok config-files'
        then
            echo "$name: still there"
            left=1
        fi
    done
    while read -r path; do
        if [ -e "$path" ] && [ ! -d "$path" ]; then echo "left: $path"; left=1; fi
    done < <(cat "$work"/voxhall-*.paths)
    for path in "$build"/lv2/*.lv2; do
        path=/usr/lib/lv2/$(basename "$path")
        if [ -e "$path" ]; then echo "left: $path"; left=1; fi
    done
    for path in /usr/bin/vxhost /usr/lib/vx /usr/include/vx /usr/include/vxhost \
            /usr/lib/cmake/vx_sdk /usr/share/vx_sdk /usr/share/vxhost; do
        if [ -e "$path" ]; then echo "left: $path"; left=1; fi
    done
    return "$left"
}
check "nothing of the packages is left" nothing_left
purged() {
    "${as_root[@]}" dpkg -P "${names[@]}"
    local name
    for name in "${names[@]}"; do
        if dpkg -L "$name"; then return 1; fi
    done
}
check "dpkg -P: dpkg knows nothing of them" purged
finish
