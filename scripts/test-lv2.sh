#!/usr/bin/env bash
# The LV2 bundles in real Linux hosts, beyond the lilv test host that ctest runs: the
# validators Debian ships, lv2file and lv2proc, jalv on a private dummy JACK server, and
# Ardour 7 headless (tests/lv2/ardour/; VX_LV2_ARDOUR=0 skips it). Reuses BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
build=${BUILD_DIR:-build}
cmake --build "$build" --target lv2_bundles vxhost_cli >/dev/null
lv2dir=$(cd "$build/lv2" && pwd)
vxhost=$(cd "$build/bin" && pwd)/vxhost
here=$(pwd)/tests/lv2
py=/usr/bin/python3
export LV2_PATH=$lv2dir
work=$(mktemp -d /tmp/vxlv2.XXXXXX)
jack_pid=""
cleanup() {
    if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check NAME COMMAND...: runs the command, reports PASS or FAIL with its output
    local name=$1; shift
    if out=$("$@" 2>&1); then echo "PASS $name"; else echo "FAIL $name"; echo "$out" | head -20 | sed 's/^/    /'; failures=$((failures + 1)); fi
}

# Test signals, made by our own tool: noise from the random source, with a silent stretch.
"$vxhost" render B-Aleator Mode=Continuous -l 24000smp -o "$work/noise.wav" >/dev/null
"$vxhost" render vx_smooth Input="$work/noise.wav" "Smooth Rate=step:0=9V,12000smp=-9V" -o "$work/in.wav" >/dev/null

# Per module: DAW-form port settings (symbol:value) and the same settings for vxhost render.
declare -A lv2_settings=(
    [ladder]="pitch:1760 resonance:6.5 filter_tap:4 emulate:0"
    [B-Aleator]="mode:2"
    [contour]="width_ms:3 math:2 mode:2"
    [vx_smooth]="smooth_rate:3.5")
declare -A render_settings=(
    [ladder]="Signal=$work/in.wav Pitch=7V Resonance=6.5V Filter?Tap=X Emulate=Analog"
    [B-Aleator]="Gate=$work/in.wav Mode=Mixed"
    [contour]="In=$work/in.wav Width?ms=3V Math=rms Mode=trapezoid"
    [vx_smooth]="Input=$work/in.wav Smooth?Rate=3.5V")
modules=(ladder B-Aleator contour vx_smooth)
for m in "${modules[@]}"; do
    args=(); for a in ${render_settings[$m]}; do args+=("${a//\?/ }"); done
    out=Output; [ "$m" = B-Aleator ] && out=Out
    extra=(); [ "$m" = contour ] && extra=(-o "Preroll=$work/$m.preroll.ref.wav")
    "$vxhost" render "$m" -b 64 "${args[@]}" -o "$out=$work/$m.ref.wav" "${extra[@]}" >/dev/null
done

echo "== validators"
validate() {  # validate BUNDLE: serdi, lv2_validate and lilv print no error or warning
    local b=$1 log=$work/validate.log
    for f in "$b"/*.ttl; do serdi -i turtle -o ntriples "$f" >/dev/null 2>"$log"; [ ! -s "$log" ] || { cat "$log"; return 1; }; done
    lv2_validate "$b"/*.ttl >"$log" 2>&1 || { cat "$log"; return 1; }
    if grep -E '^(error|warning)' "$log" | grep -v 'lv2core.doap.ttl'; then return 1; fi
    # The bundle alone on the search path.
    local alone=$work/alone; rm -rf "$alone"; mkdir "$alone"; ln -s "$b" "$alone/"
    LV2_PATH=$alone lv2ls >"$log.uris" 2>"$log"
    # Every plug-in the bundle's port map has a form for: DAW and #cv, and #gate for contour.
    local forms; forms=$(grep -oE '^port [a-z]+' "$b/bridge.ports" | sort -u | wc -l)
    [ "$(wc -l <"$log.uris")" = "$forms" ] || { echo "lv2ls found: $(cat "$log.uris")"; return 1; }
    while read -r uri; do LV2_PATH=$alone lv2info "$uri" >/dev/null 2>>"$log"; done <"$log.uris"
    if grep -iE 'error|warn' "$log"; then return 1; fi
}
for b in "$lv2dir"/*.lv2; do check "validate $(basename "$b")" validate "$b"; done

echo "== lv2file and lv2proc (DAW and gate forms)"
# Every plug-in runs one 64-sample grid cell behind the host. The random source's noise comes
# from a seed of each instance's own, which these hosts cannot restore: its output must be
# gated as the input says.
same_as_reference() {  # same_as_reference GOT MODULE [SKIP]: GOT = the module's reference
    local skip=${3:-64}
    if [ "$2" = B-Aleator ]; then
        "$py" "$here/same_audio.py" "$1" - --skip "$skip" --gate "$work/in.wav"
    else
        "$py" "$here/same_audio.py" "$1" "$work/$2.ref.wav" --skip "$skip"
    fi
}
lv2file_run() {  # lv2file_run MODULE OUT [lv2file options...]
    local m=$1 out=$2; shift 2
    lv2file "$@" -i "$work/in.wav" -o "$out" "urn:voxhall:module:$m" >/dev/null && same_as_reference "$out" "$m"
}
lv2proc_run() {  # lv2proc_run MODULE OUT [lv2proc options...]
    local m=$1 out=$2; shift 2
    lv2proc "$@" -i "$work/in.wav" -o "$out" "urn:voxhall:module:$m" >/dev/null && same_as_reference "$out" "$m"
}
for m in "${modules[@]}"; do
    p=(); c=(); for s in ${lv2_settings[$m]}; do p+=(-p "$s"); c+=(-c "$s"); done
    check "lv2file $m -b 512" lv2file_run "$m" "$work/$m.lf.wav" "${p[@]}"
    check "lv2file $m -b 700" lv2file_run "$m" "$work/$m.lf7.wav" -b 700 "${p[@]}"
    check "lv2proc $m -n 333" lv2proc_run "$m" "$work/$m.lp.wav" -n 333 "${c[@]}"
done
# contour's gate form as the demo's denoiser: its first output, the input gated, is the
# trapezoid times the preroll of `vxhost run`.
cp "$here/denoiser.json" "$work/" && ln -sf in.wav "$work/input.wav"
"$vxhost" run "$work/denoiser.json" >/dev/null
gate_settings=(denoise:0.1 width_ms:5 nopump_ms:5 math:2 mode:2)
lv2file_gate() {  # lv2file_gate OUT [lv2file options...]
    local out=$1; shift
    lv2file "$@" -i "$work/in.wav" -o "$out" "urn:voxhall:module:contour#gate" >/dev/null &&
        "$py" "$here/same_audio.py" "$out" "$work/gate.ref.wav" --skip 64
}
p=(); for s in "${gate_settings[@]}"; do p+=(-p "$s"); done
check "lv2file contour#gate -b 512" lv2file_gate "$work/gate.lf.wav" "${p[@]}"
check "lv2file contour#gate -b 700" lv2file_gate "$work/gate.lf7.wav" -b 700 "${p[@]}"

echo "== jalv on a private dummy JACK server, freewheeling"
export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=vxlv2$$
period=256
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p $period >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1
# jalv_roundtrip MODULE IN_PORT OUT_PORT REFERENCE [PRESET]: output = reference, one period and
# a grid cell late. With PRESET (a preset's label), the module's settings are not given on the
# command line: jalv lists the presets and loads that one.
jalv_roundtrip() {
    local m=$1 fifo=$work/jalv.stdin preset=${5:-}
    local controls=(); for s in ${lv2_settings[$m]}; do controls+=(-c "${s/:/=}"); done
    [ -z "$preset" ] || controls=()
    rm -f "$fifo"; mkfifo "$fifo"
    stdbuf -oL jalv -x -n dut "${controls[@]}" "urn:voxhall:module:$m" <"$fifo" >"$work/jalv.log" 2>&1 &
    local jalv_pid=$!
    exec 9>"$fifo"
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^dut:$3" && break; sleep 0.1; done
    if [ -n "$preset" ]; then
        echo presets >&9
        local uri
        for _ in $(seq 50); do uri=$(grep -F "($preset)" "$work/jalv.log" | grep -oE '^[^ ]+' | head -1); [ -n "$uri" ] && break; sleep 0.1; done
        [ -n "$uri" ] || { exec 9>&-; wait $jalv_pid || true; echo "jalv lists no preset '$preset':"; cat "$work/jalv.log"; return 1; }
        echo "preset $uri" >&9
        sleep 0.5
    fi
    local rc=0
    got_period=$("$py" "$here/jack_roundtrip.py" "$work/$m.jalv.wav" --play "$work/in.wav=dut:$2" --rec "dut:$3") || rc=1
    exec 9>&-
    wait $jalv_pid || true
    [ $rc = 0 ] || { cat "$work/jalv.log"; return 1; }
    same_as_reference "$work/$m.jalv.wav" "$4" $((got_period + 64))
}
# The modules run on silence before the signal arrives: these outputs do not depend on when.
check "jalv ladder (Signal -> Output)" jalv_roundtrip ladder signal output ladder
check "jalv contour (In -> Preroll)" jalv_roundtrip contour in preroll contour.preroll
# A factory preset, its pitch in Hz: 220 Hz is 4 V.
"$vxhost" render ladder -b 64 "Signal=$work/in.wav" Pitch=4V Resonance=4V Emulate=Analog \
    "Bass Boost=Extra" -o "$work/ladder.preset.ref.wav" >/dev/null
check "jalv ladder preset 'Warm analog bass'" jalv_roundtrip ladder signal output ladder.preset "Warm analog bass"
kill "$jack_pid"; wait "$jack_pid" 2>/dev/null || true; jack_pid=""

if [ "${VX_LV2_ARDOUR:-1}" = 1 ]; then
    echo "== Ardour 7 headless (Dummy backend)"
    check "ardour: each module exported, saved, reloaded, exported again" "$here/ardour/run.sh" "$work" "$vxhost"
fi

echo "test-lv2: $failures failed, took $(($(date +%s) - started)) s"
[ "$failures" = 0 ]
